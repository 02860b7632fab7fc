#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <vector>
#include <wx/sizer.h>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "tansic/ValueTypes.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/ClxProfileParameterEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/MatrixBooleanParameterEditors.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

namespace {

// The single factory: required by the panel's interface (Instance, Destroy);
// used from the GUI thread, guarded so that a stray call elsewhere is safe.
std::mutex gFactoryMutex;
std::unique_ptr<ParameterEditorFactory> gFactory;

// The editor of each kernel value type; the factory builds the one whose
// constructor takes the parameter's class (a type without one does not compile).
typedef std::tuple<BooleanParameterEditor, Boolean2ParameterEditor, Boolean3ParameterEditor, Boolean4ParameterEditor,
                   IntegerParameterEditor, Integer2ParameterEditor, Integer3ParameterEditor, Integer4ParameterEditor,
                   FloatParameterEditor, Float2ParameterEditor, Float3ParameterEditor, Float4ParameterEditor,
                   Float2x2ParameterEditor, Float3x3ParameterEditor, Float4x4ParameterEditor>
    KernelValueEditors;

template <class T, std::size_t I = 0>
ParameterEditorBase* makeEditor(wxWindow* parent, QEL::Dravel::Parameter<T>& parameter) {
    typedef std::tuple_element_t<I, KernelValueEditors> Editor;
    if constexpr (std::is_constructible_v<Editor, wxWindow*, QEL::Dravel::Parameter<T>*>)
        return new Editor(parent, &parameter);
    else
        return makeEditor<T, I + 1>(parent, parameter);
}

} // namespace

ParameterEditorFactory* ParameterEditorFactory::Instance() {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (!gFactory)
        gFactory.reset(new ParameterEditorFactory());
    return gFactory.get();
}

void ParameterEditorFactory::Destroy() {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory.reset();
}

void ParameterEditorFactory::Install(ParameterEditorFactory* factory) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory.reset(factory);
}

ParameterEditorBase* ParameterEditorFactory::CreateEditor(wxWindow* parent, QEL::Dravel::ParameterBase* p) {
    ParameterEditorBase* e = nullptr;
    QEL::Tansic::visitParameterValue(p, [&](auto, auto& typed) { e = makeEditor(parent, typed); });
    if (auto* profile = e ? nullptr : dynamic_cast<QEL::Dravel::Parameter<CLX_ProfileCode>*>(p))
        e = new ClxProfileParameterEditor(parent, profile);
    return e;
}

NodeEditor::NodeEditor(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxPoint(0, 0), wxDefaultSize, wxHSCROLL | wxVSCROLL) {
    m_pSizer = new wxBoxSizer(wxVERTICAL);
    if (m_pSizer == nullptr)
        QEL_THROW_INTERNAL("Enforce m_pSizer != NULL");
    SetSizer(m_pSizer);
    SetAutoLayout(true);
    Bind(wxEVT_PARAMETER_GIVEN, &NodeEditor::OnParameterGiven, this);
}

NodeEditor::~NodeEditor() {
    ParameterEditorFactory::Destroy();
}

void NodeEditor::OnParameterGiven(ParameterGivenEvent& event) {
    if (!keep_)
        return;
    ParameterChange change = event.GetChange();
    change.node = m_pNode_ ? m_pNode_->name() : std::string();
    if (m_pNode_) {
        const auto& parameters = m_pNode_->parameters();
        if (!names_) {
            auto names = std::make_shared<std::vector<std::string>>();
            for (const QEL::Dravel::ParameterBase* p : parameters)
                names->push_back(p ? p->name() : std::string());
            names_ = names;
        }
        change.names = names_;
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i] && parameters[i]->name() == change.parameter) {
                change.index = i;
                break;
            }
    }
    if (keep_(change))
        event.Veto();
}

bool NodeEditor::Apply(const ParameterChange& change, ParameterChangeDrop* drop) {
    using Reason = ParameterChangeDrop::Reason;
    const auto dropped = [drop](Reason reason, const std::string& newName = std::string()) {
        if (drop)
            *drop = ParameterChangeDrop{reason, newName};
        return false;
    };
    if (m_pNode_ == nullptr || m_pNode_->name() != change.node)
        return dropped(Reason::FilterGone);
    const auto& parameters = m_pNode_->parameters();
    for (QEL::Dravel::ParameterBase* p : parameters) {
        if (p == nullptr || p->name() != change.parameter)
            continue;
        // a parameter of another type with that name is not the one changed
        if (!change.write(*p))
            return dropped(Reason::OtherType);
        // The editor that gave it shows it; editors built since show the
        // value they read when built, so they are built again to read it.
        if (!change.givenBy)
            SetNode(m_pNode_);
        SendWidgetEvent(this, wxEVT_PARAMETER_CHANGE);
        return true;
    }
    // Renamed: where it stood stands a parameter of its type under a name
    // the node did not have then.
    if (change.names && change.index < parameters.size() && parameters[change.index]) {
        const QEL::Dravel::ParameterBase& there = *parameters[change.index];
        const auto& before = *change.names;
        if (std::find(before.begin(), before.end(), there.name()) == before.end() && change.fits && change.fits(there))
            return dropped(Reason::Renamed, there.name());
    }
    return dropped(Reason::ParameterGone);
}

void NodeEditor::SetNode(QEL::Dravel::Node* node) {
    m_pNode_ = node;
    names_.reset();
    // Built out of sight and laid out once: shown, the panel would realize
    // and show each control as it comes, and with auto layout on, fitting
    // and scrolling would each lay all the editors out again.
    struct OutOfSight {
        NodeEditor& panel;
        const bool shown = panel.IsShown();
        explicit OutOfSight(NodeEditor& p)
            : panel(p) {
            if (shown)
                panel.Hide();
            panel.SetAutoLayout(false);
        }
        ~OutOfSight() {
            panel.SetAutoLayout(true);
            if (shown)
                panel.Show();
        }
    } outOfSight(*this);
    m_pSizer->Clear(true);
    if (node != nullptr) {
        std::vector<ParameterEditorBase*> editors;
        try {
            for (std::size_t i = 0; i < node->parameters().size(); ++i) {
                ParameterEditorBase* e =
                    ParameterEditorFactory::Instance()->CreateEditor(this, node->parameters()[i]);
                if (e)
                    editors.push_back(e);
            }
        } catch (...) {
            // an editor that fails to build leaves no half-built panel: the
            // editors made so far go too
            for (ParameterEditorBase* e : editors)
                e->Destroy();
            SetScrollbars(10, 10, 0, 2, 0, 0, true);
            Layout();
            throw;
        }
        for (ParameterEditorBase* e : editors)
            if (dynamic_cast<BooleanParameterEditor*>(e))
                m_pSizer->Add(e, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
        for (ParameterEditorBase* e : editors)
            if (!dynamic_cast<BooleanParameterEditor*>(e))
                m_pSizer->Add(e, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
        FitInside();
    }
    // the scroll bars first: the one layout then places the editors in the
    // virtual size they give
    const wxSize minimum = m_pSizer->GetMinSize();
    SetScrollbars(10, 10, minimum.GetWidth() / 10, minimum.GetHeight() / 10 + 2, 0, 0, true);
    Layout();
}
