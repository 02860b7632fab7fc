// The parameter panel: one generated editor per parameter of the current
// node, single bool editors first; editors come from the editor factory.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wx/scrolwin.h>

class ParameterEditorBase;
class ParameterGivenEvent;
class wxBoxSizer;
struct ParameterChange;

namespace QEL {
namespace Dravel {
class Node;
class ParameterBase;
} // namespace Dravel
} // namespace QEL

class ParameterEditorFactory {
public:
    virtual ~ParameterEditorFactory() = default;
    static ParameterEditorFactory* Instance();
    static void Destroy();
    // Replaces the single instance (takes it); for hosts and tests that make
    // their own editor kinds.
    static void Install(ParameterEditorFactory* factory);

    // A new editor for the parameter, or null when no editor kind serves its type.
    virtual ParameterEditorBase* CreateEditor(wxWindow* parent, QEL::Dravel::ParameterBase* parameter);

protected:
    ParameterEditorFactory() = default;
};

// Why a change kept earlier found no parameter to go to.
struct ParameterChangeDrop {
    enum class Reason {
        FilterGone, // no node, or a node of another name, is shown
        ParameterGone, // the node has no parameter of that name
        Renamed, // the parameter stands where it stood under a name the node did not have
        OtherType // the parameter of that name holds another type
    };
    Reason reason = Reason::FilterGone;
    std::string newName; // Renamed: the name it has now
};

class NodeEditor : public wxScrolledWindow {
public:
    explicit NodeEditor(wxWindow* parent);
    ~NodeEditor() override;

    void SetNode(QEL::Dravel::Node* node);
    QEL::Dravel::Node* GetNode() const { return m_pNode_; }
    wxBoxSizer* Sizer() const { return m_pSizer; }

    // While the node may not be written (a frame of the host uses it), the
    // host keeps the changes the editors give (the ParameterGivenEvent of any
    // editor inside the panel, however deep): `keep` returns true when it
    // took one, which is then neither written nor announced until the host
    // applies it. Without a keeper, or when it returns false, a change is
    // written at once. The change comes with the shown node's name, and the
    // place and names of its parameters, put in.
    void SetChangeKeeper(std::function<bool(const ParameterChange&)> keep) { keep_ = std::move(keep); }
    // Applies a change kept earlier to the node shown now: the node it was
    // given for (by name) or one built anew for it, with a parameter of that
    // name and type; the panel then shows the value (its editors built again
    // unless the one that gave the change still stands) and announces the
    // change. False when the shown node has no such parameter (none is
    // shown, or another node is); `*drop` then says why.
    bool Apply(const ParameterChange& change, ParameterChangeDrop* drop = nullptr);

private:
    void OnParameterGiven(ParameterGivenEvent& event);

    QEL::Dravel::Node* m_pNode_ = nullptr;
    wxBoxSizer* m_pSizer = nullptr;
    std::function<bool(const ParameterChange&)> keep_;
    // the names of the shown node's parameters, made for the first change kept
    std::shared_ptr<const std::vector<std::string>> names_;
};
