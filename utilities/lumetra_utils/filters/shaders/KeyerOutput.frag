uniform sampler2D S0;uniform bool EnableAlphaOutput;void main(void){vec4 c = texture2D(S0, gl_TexCoord[0].xy);gl_FragColor = EnableAlphaOutput ? vec4(c.a, c.a, c.a, 1.0) : c;}
