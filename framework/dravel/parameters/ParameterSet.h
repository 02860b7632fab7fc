#pragma once
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "dravel/parameters/ParameterBase.h"

namespace QEL::Dravel {

// Shared parameters kept in insertion order; names are looked up linearly
// (sets are small: one kernel's parameters).
class ParameterSet {
public:
    typedef std::vector<boost::shared_ptr<ParameterBase>> container;
    typedef container::const_iterator const_iterator;

    void insert(const boost::shared_ptr<ParameterBase>& p) { params_.push_back(p); }
    boost::shared_ptr<ParameterBase> getParameter(const std::string& name) const {
        for (const auto& p : params_)
            if (p->name() == name) return p;
        return {};
    }
    const_iterator begin() const { return params_.begin(); }
    const_iterator end() const { return params_.end(); }
    std::size_t size() const { return params_.size(); }
    bool empty() const { return params_.empty(); }
    void clear() { params_.clear(); }

private:
    container params_;
};

} // namespace QEL::Dravel
