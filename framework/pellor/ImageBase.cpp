#include "pellor/ImageBase.h"

namespace QEL {

ImageBase::~ImageBase() = default;

} // namespace QEL
