#include "qel_ogl/Object.h"

namespace QEL::OGL {

Object::~Object() = default;

} // namespace QEL::OGL
