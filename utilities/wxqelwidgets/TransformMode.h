// The image view's mouse mode, shared by the view and its mode event.
#pragma once

namespace QEL {
namespace Widgets {
enum teTransformMode { TRANSLATE_MODE = 0,
                       ROTATE_MODE = 1,
                       SCALE_MODE = 2 };
}
} // namespace QEL
