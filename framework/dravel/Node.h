#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace QEL::Dravel {

class AbstractController;
class InputConnector;
class OutputConnector;
class ParameterBase;

// A node of a data-flow graph: named connectors (owned by the derived node),
// registered parameters (kept alive by the derived node) and the controller
// that runs it. See README.md for when a node runs.
class Node {
public:
    enum teColor { WHITE = 0,
                   GRAY = 1,
                   BLACK = 2 };

    explicit Node(const std::string& name);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    virtual void debugWrite(std::ostream& os) const;
    virtual void setController(AbstractController& controller);
    virtual void flush();
    virtual void disconnect();
    virtual void flushOutputs();
    virtual void flushInputs();
    // Every input is connected and its producer holds data (true without inputs).
    virtual bool isReady() const;
    // An output's data was taken by its consumer.
    virtual void updateDataRemoved(OutputConnector* output);
    // preProcess, internalProcess and postProcess in turn.
    virtual void process();
    // One more run requested through the controller (re-entrant nodes).
    virtual void reProcess();

protected:
    // Fetches the data of every input whose producer holds some.
    virtual void preProcess();
    virtual void internalProcess();

public:
    // Clears the framework's change marks of the parameters.
    virtual void postProcess();

    void addInput(InputConnector* input);
    void addOutput(OutputConnector* output);
    InputConnector* input(const std::string& name) const;
    InputConnector* input(std::size_t index) const;
    OutputConnector* output(const std::string& name) const;
    OutputConnector* output(std::size_t index) const;
    std::size_t numberOfInputs() const { return inputs_.size(); }
    std::size_t numberOfOutputs() const { return outputs_.size(); }

    void registerParameter(ParameterBase* parameter);
    ParameterBase* parameter(const std::string& name) const;
    const std::vector<ParameterBase*>& parameters() const { return parameters_; }
    bool hasDirtyParameters() const;

    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    AbstractController* controller() const { return pController_; }
    // What a source's emit() does: asks its controller to update it. A node
    // without a controller throws QEL::InternalException.
    bool requestUpdate();

    void setColor(teColor c) { color_ = c; }
    teColor color() const { return color_; }

    bool isProcessing() const { return processingCount_ > 0; }
    void setUpdateFlag(bool f) { updateFlag_ = f ? 1 : 0; }
    bool getUpdateFlag() const { return updateFlag_ > 0; }

    // Hook for InputConnector::notifyNodeDataAvailable; nodes run when the
    // controller finds them ready, so the default does nothing.
    virtual void inputDataAvailable(InputConnector*) {}

protected:
    virtual bool hasUniqueName(ParameterBase*) { return true; }

private:
    friend class AbstractController;
    std::string name_;
    std::vector<InputConnector*> inputs_;
    std::vector<OutputConnector*> outputs_;
    std::vector<ParameterBase*> parameters_;
    AbstractController* pController_ = nullptr;
    teColor color_ = WHITE;
    int processingCount_ = 0;
    int updateFlag_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Node& node);

} // namespace QEL::Dravel
