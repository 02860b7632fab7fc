// Without dravel there is no parameter type to hold metadata values.
#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {

ParserMetadataEntry makeMetadataEntry(const MetadataValue&)
{
    return ParserMetadataEntry(boost::shared_ptr<QEL::Dravel::ParameterBase>());
}

} // namespace Tansic
} // namespace QEL
