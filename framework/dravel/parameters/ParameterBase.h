#pragma once
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <string>
#include <typeinfo>

namespace QEL::Dravel {

class Node;
class InputConnector;

// Untyped part of a node parameter. Two change marks: `dirty_` is the
// framework's (cleared after the owning node ran), `dirtyNimbra_` belongs to
// the kernel nodes, which read and clear it themselves.
class ParameterBase {
public:
    ParameterBase(const std::string& name, const std::string& description);
    virtual ~ParameterBase();

    virtual boost::shared_ptr<ParameterBase> clone() const = 0;
    virtual const std::type_info& datatype() const = 0;
    virtual InputConnector* createProxyConnector(Node* node) = 0;
    virtual void write(std::ostream& os) const = 0;
    virtual void setValueFromParameter(boost::shared_ptr<const ParameterBase> p) = 0;
    virtual void resetToDefaultValue() = 0;

    std::string name() const { return name_; }
    std::string description() const { return description_; }

    bool isDirty() const { return dirty_; }
    void setClean() { dirty_ = false; }
    bool isDirtyNimbra() const { return dirtyNimbra_; }
    void setCleanNimbra() { dirtyNimbra_ = false; }

protected:
    void markChanged() { dirty_ = dirtyNimbra_ = true; }

private:
    std::string name_;
    std::string description_;
    bool dirty_ = false;
    bool dirtyNimbra_ = false;
};

std::ostream& operator<<(std::ostream& os, const ParameterBase& p);

} // namespace QEL::Dravel
