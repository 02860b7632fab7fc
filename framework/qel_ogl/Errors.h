// Exceptions thrown by qel_ogl: the framework family of qel_core, with file and line.
#pragma once

#include "qel_core/Exceptions.h"

#include <string>

#define QEL_OGL_THROW_INTERNAL(msg) throw ::QEL::InternalException(__FILE__, __LINE__, std::string(msg))
#define QEL_OGL_THROW_PARAMETER(msg) throw ::QEL::ParameterException(__FILE__, __LINE__, std::string(msg))
#define QEL_OGL_THROW_RESOURCE(msg) throw ::QEL::ResourceException(__FILE__, __LINE__, std::string(msg))
