uniform sampler2D S0;uniform sampler2D S1;uniform float Alpha_Blur_Mix;void main(void){vec2 tc = gl_TexCoord[0].xy;gl_FragColor = vec4(texture2D(S0, tc).rgb, texture2D(S1, tc).a);}
