// The parameter panel: one generated editor per parameter of the current
// node, single bool editors first; editors come from the editor factory.
#pragma once

#include <memory>
#include <mutex>
#include <wx/scrolwin.h>

class ParameterEditorBase;
class wxBoxSizer;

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

class NodeEditor : public wxScrolledWindow {
public:
    explicit NodeEditor(wxWindow* parent);
    ~NodeEditor() override;

    void SetNode(QEL::Dravel::Node* node);
    QEL::Dravel::Node* GetNode() const { return m_pNode_; }
    wxBoxSizer* Sizer() const { return m_pSizer; }

private:
    QEL::Dravel::Node* m_pNode_ = nullptr;
    wxBoxSizer* m_pSizer = nullptr;
};
