// Root of the wrappers that own one OpenGL object name.
#pragma once

namespace QEL::OGL {

// A wrapper owns its GL name and deletes it once; copying would make two owners
// of one name, so the root forbids it.
class Object {
public:
    virtual ~Object();

protected:
    Object() = default;

private:
    Object(const Object&);
    Object& operator=(const Object&);
};

} // namespace QEL::OGL
