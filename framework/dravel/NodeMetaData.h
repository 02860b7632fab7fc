/*
 * Value types that describe a node kind, plus an ordering for using them as keys. The base holds
 * the naming and version fields, and the derived type adds a description and the client ID.
 * Equality and the sorter look at the same seven fields, so two descriptions are equal exactly
 * when neither sorts before the other. A field added to one comparison must be added to the other
 * as well.
 */
#pragma once
#include <string>
#include <tuple>

namespace QEL::Dravel {

class MetaDataBase {
public:
    MetaDataBase() = default;
    MetaDataBase(const std::string& name, const std::string& nameSpace, const std::string& vendor)
        : name_(name), nameSpace_(nameSpace), vendor_(vendor) {}
    // Passing a version sets hasVersion_, so an explicit version 0 stays distinct from no version
    // at all.
    MetaDataBase(const std::string& name, const std::string& nameSpace, const std::string& vendor,
                 unsigned version)
        : name_(name), nameSpace_(nameSpace), vendor_(vendor), version_(version), hasVersion_(true) {}
    MetaDataBase(const MetaDataBase&) = default;
    MetaDataBase& operator=(const MetaDataBase&) = default;
    virtual ~MetaDataBase() = default;

    const std::string& name() const { return name_; }
    const std::string& nameSpace() const { return nameSpace_; }
    const std::string& vendor() const { return vendor_; }
    unsigned version() const { return version_; }
    bool hasVersion() const { return hasVersion_; }

private:
    std::string name_;
    std::string nameSpace_;
    std::string vendor_;
    unsigned version_ = 0;
    bool hasVersion_ = false;
};

// Describes a registered node kind; the registry finds it by clientID.
class NodeMetaData : public MetaDataBase {
public:
    // Leaves the strings empty and hasVersion() false, unlike the full constructor, which always
    // sets a version.
    NodeMetaData() = default;
    NodeMetaData(const std::string& name, const std::string& nameSpace, const std::string& vendor, unsigned version,
                 const std::string& description, const std::string& clientID)
        : MetaDataBase(name, nameSpace, vendor, version), description_(description), clientID_(clientID) {}
    NodeMetaData(const NodeMetaData&) = default;
    NodeMetaData& operator=(const NodeMetaData&) = default;

    const std::string& description() const { return description_; }
    const std::string& clientID() const { return clientID_; }

    bool operator==(const NodeMetaData& o) const {
        return name() == o.name() && nameSpace() == o.nameSpace() && vendor() == o.vendor() &&
               hasVersion() == o.hasVersion() && version() == o.version() && description_ == o.description_ &&
               clientID_ == o.clientID_;
    }

private:
    std::string description_;
    std::string clientID_;
};

// Strict weak order over every field, for maps keyed by metadata.
struct NodeMetaDataSorter {
    bool operator()(const NodeMetaData& a, const NodeMetaData& b) const {
        // Compares client ID first and moves on only at a tie: ID "a" in namespace "z" sorts
        // before ID "b" in namespace "c". At equal names, an entry without a version precedes
        // version 0, since false is less than true. The std::cref wrappers avoid copying the
        // strings.
        return std::make_tuple(std::cref(a.clientID()), std::cref(a.nameSpace()), std::cref(a.name()),
                               std::cref(a.vendor()), a.hasVersion(), a.version(), std::cref(a.description())) <
               std::make_tuple(std::cref(b.clientID()), std::cref(b.nameSpace()), std::cref(b.name()),
                               std::cref(b.vendor()), b.hasVersion(), b.version(), std::cref(b.description()));
    }
    // Orders by the pointed-to values, not by address, so neither pointer may be null.
    bool operator()(const NodeMetaData* a, const NodeMetaData* b) const { return (*this)(*a, *b); }
};

} // namespace QEL::Dravel
