#pragma once
#include <string>
#include <typeinfo>

namespace QEL::Dravel {

class Node;
class OutputConnector;

// A named end of one connection. Connections are one-to-one: fan-out uses
// further outputs. A connector never owns its peer; when one end is destroyed
// it clears the other end's pointer so that nothing dangles.
class Connector {
public:
    Connector(std::string name, Node* node)
        : name_(std::move(name)), pNode_(node) {}
    Connector(const Connector& other)
        : name_(other.name_), pNode_(other.pNode_) {}
    Connector& operator=(const Connector&) = delete;
    virtual ~Connector();

    virtual bool hasData() const = 0;
    virtual const std::type_info& datatype() const = 0;

    std::string name() const { return name_; }
    Node* node() const { return pNode_; }

private:
    std::string name_;
    Node* pNode_;
};

class InputConnector : public Connector {
public:
    InputConnector(std::string name, Node* node)
        : Connector(std::move(name), node) {}
    ~InputConnector() override;

    virtual void fetchData() = 0;
    virtual void clearData() = 0;
    // Same data type and not null.
    virtual bool canConnect(const OutputConnector* output) const;
    virtual void flush() = 0;

    // Connects to `output`, replacing any connection either end had. False when refused.
    bool connect(OutputConnector* output);
    void disconnect();

    OutputConnector* connectedOutput() { return pOutput_; }
    const OutputConnector* connectedOutput() const { return pOutput_; }
    // Whether the connected output holds data; false when not connected.
    bool dataAvailable() const;
    // Tells the owning node that data waits on this input.
    void notifyNodeDataAvailable();

private:
    friend class OutputConnector;
    OutputConnector* pOutput_ = nullptr;
};

class OutputConnector : public Connector {
public:
    OutputConnector(std::string name, Node* node)
        : Connector(std::move(name), node) {}
    // A copy has the same name and owner, no connected input and no data.
    OutputConnector(const OutputConnector& other)
        : Connector(other) {}
    ~OutputConnector() override;

    virtual void clearData() = 0;
    virtual void giveData(InputConnector* input) = 0;
    virtual void giveConstData(InputConnector* input) = 0;

    void disconnect();
    InputConnector* connectedInput() { return pInput_; }
    const InputConnector* connectedInput() const { return pInput_; }

    // Tells the consumer that data waits; does nothing when unconnected.
    void notifyConnectorDataAvailable() const;
    // Tells the owning node that this output's data was taken.
    void notifyNodeDataRemoved();

private:
    friend class InputConnector;
    InputConnector* pInput_ = nullptr;
};

bool Connect(OutputConnector* output, InputConnector* input);

} // namespace QEL::Dravel
