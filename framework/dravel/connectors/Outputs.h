#pragma once
// Typed output connectors.
#include <boost/shared_ptr.hpp>
#include <typeinfo>

#include "qel_core/Exceptions.h"
#include "dravel/connectors/Connector.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"

namespace QEL::Dravel {

template <class T>
class OutputTemplate : public OutputConnector {
public:
    typedef T value_type;

    OutputTemplate(std::string name, Node* node)
        : OutputConnector(std::move(name), node) {}
    OutputTemplate(const OutputTemplate& other)
        : OutputConnector(other) {}

    bool hasData() const override { return spData_.get() != nullptr; }
    const std::type_info& datatype() const override { return typeid(T); }
    void clearData() override { spData_.reset(); }

    // Only a ConstOutput can hand data on.
    void giveData(InputConnector*) override { QEL_THROW_INTERNAL("0"); }
    void giveConstData(InputConnector*) override { QEL_THROW_INTERNAL("0"); }

    boost::shared_ptr<T>& data() { return spData_; }
    const boost::shared_ptr<T>& data() const { return spData_; }
    void setData(const boost::shared_ptr<T>& p) { spData_ = p; }

protected:
    boost::shared_ptr<T> spData_;
};

template <class T>
class ConstOutput : public OutputTemplate<T> {
public:
    ConstOutput(std::string name, Node* node)
        : OutputTemplate<T>(std::move(name), node) {}
    ConstOutput(const ConstOutput& other)
        : OutputTemplate<T>(other) {}

    // Moves the pointer into the input; the data itself is not copied.
    void giveConstData(InputConnector* input) override {
        InputTemplate<T>* in = static_cast<InputTemplate<T>*>(input);
        in->clearData();
        in->setDataPointer(ConstDataPointer<T>(std::move(this->spData_)));
        this->spData_.reset();
    }

    // Moves the pointer when this output is the only owner; otherwise the input
    // gets a deep copy that its holder can release back to a host.
    void giveData(InputConnector* input) override {
        InputTemplate<T>* in = static_cast<InputTemplate<T>*>(input);
        if (!this->spData_) {
            in->clearData();
            return;
        }
        if (this->spData_.use_count() == 1) {
            in->clearData();
            in->setDataPointer(ConstDataPointer<T>(std::move(this->spData_)));
        } else {
            ConstDataPointer<T> copy = makeReleasable(new T(*this->spData_));
            in->clearData();
            in->setDataPointer(std::move(copy));
        }
        this->spData_.reset();
    }
};

} // namespace QEL::Dravel
