#pragma once
// Typed input connectors.
#include <typeinfo>

#include "qel_core/Exceptions.h"
#include "dravel/connectors/Connector.h"
#include "dravel/data/ConstDataPointer.h"

namespace QEL::Dravel {

template <class T>
class Parameter;
template <class T>
class OutputTemplate;

template <class T>
class InputTemplate : public InputConnector {
public:
    typedef T value_type;

    InputTemplate(std::string name, Node* node)
        : InputConnector(std::move(name), node) {}

    bool hasData() const override { return spData_.get() != nullptr; }
    const std::type_info& datatype() const override { return typeid(T); }
    void clearData() override { spData_.reset(); }
    void flush() override { clearData(); }

    const T& data() const {
        QEL_ENFORCE(spData_.get() != NULL);
        return *spData_;
    }
    // The holder itself: sinks and kernel nodes read and release through it.
    ConstDataPointer<T>& dataPointer() { return spData_; }
    const ConstDataPointer<T>& dataPointer() const { return spData_; }
    void setDataPointer(ConstDataPointer<T> p) { spData_ = std::move(p); }

protected:
    ConstDataPointer<T> spData_;
};

// Read-only input: the data may be shared with other holders.
template <class T>
class ConstInput : public InputTemplate<T> {
public:
    ConstInput(std::string name, Node* node)
        : InputTemplate<T>(std::move(name), node) {}

    void fetchData() override {
        OutputConnector* out = this->connectedOutput();
        if (!out) return;
        out->giveConstData(this);
        out->notifyNodeDataRemoved();
    }
};

// Writable input: its data is owned by it alone (copied when shared).
template <class T>
class Input : public InputTemplate<T> {
public:
    Input(std::string name, Node* node)
        : InputTemplate<T>(std::move(name), node) {}

    void fetchData() override {
        OutputConnector* out = this->connectedOutput();
        if (!out) return;
        out->giveData(this);
        out->notifyNodeDataRemoved();
    }
};

// Input that drives a parameter from a connection.
template <class T>
class ParameterInput : public ConstInput<T> {
public:
    ParameterInput(std::string name, Node* node, Parameter<T>* parameter)
        : ConstInput<T>(std::move(name), node), pParameter_(parameter) {}

    void fetchData() override {
        OutputConnector* out = this->connectedOutput();
        if (!out) return;
        out->giveConstData(this);
        const T* ptr = this->spData_.get();
        // Refuse before the producer is told its data was taken: nothing was.
        QEL_ENFORCE(ptr != NULL);
        out->notifyNodeDataRemoved();
        pParameter_->setValue(*ptr);
    }

    Parameter<T>* parameter() const { return pParameter_; }

private:
    Parameter<T>* pParameter_;
};

} // namespace QEL::Dravel
