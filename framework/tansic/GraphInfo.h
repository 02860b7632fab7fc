// Records of a kernel graph that need dravel's node metadata.
#pragma once

#include <string>

#include "dravel/NodeMetaData.h"

namespace QEL {
namespace Tansic {

// Keeps a node's id, source line and its own copy of the metadata from construction on, while the
// text of evaluateParameters arrives later through the one setter. Until then the text is empty
// and its start line is 0.
class NodeInfo {
public:
    NodeInfo(const std::string& id, const QEL::Dravel::NodeMetaData& metaData, int line)
        : id_(id), evaluateParametersFunction_(), line_(line), metaData_(metaData),
          evaluateParametersStartLine_(0) {}

    const std::string& id() const { return id_; }
    const std::string& evaluateParametersFunction() const { return evaluateParametersFunction_; }
    int line() const { return line_; }
    const QEL::Dravel::NodeMetaData& metaData() const { return metaData_; }
    int evaluateParametersStartLineNumber() const { return evaluateParametersStartLine_; }
    // Text and start line are replaced together, so the line belongs to the text stored beside it.
    void setEvaluateParametersFunction(const std::string& text, int startLine) {
        evaluateParametersFunction_ = text;
        evaluateParametersStartLine_ = startLine;
    }

private:
    std::string id_;
    std::string evaluateParametersFunction_;
    int line_;
    QEL::Dravel::NodeMetaData metaData_;
    int evaluateParametersStartLine_;
};

} // namespace Tansic
} // namespace QEL
