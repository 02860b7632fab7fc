#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"

#include <vector>
#include <wx/sizer.h>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "utilities/wxqelwidgets/nodeeditor/ClxProfileParameterEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/MatrixBooleanParameterEditors.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

namespace {

// The single factory: required by the panel's interface (Instance, Destroy);
// used from the GUI thread, guarded so that a stray call elsewhere is safe.
std::mutex gFactoryMutex;
std::unique_ptr<ParameterEditorFactory> gFactory;

template <class T, class Editor>
ParameterEditorBase* tryMake(wxWindow* parent, QEL::Dravel::ParameterBase* p) {
    if (auto* typed = dynamic_cast<QEL::Dravel::Parameter<T>*>(p))
        return new Editor(parent, typed);
    return nullptr;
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
    using namespace QEL;
    ParameterEditorBase* e = nullptr;
    (e = tryMake<float4, Float4ParameterEditor>(parent, p)) || (e = tryMake<float3, Float3ParameterEditor>(parent, p)) ||
        (e = tryMake<float2, Float2ParameterEditor>(parent, p)) ||
        (e = tryMake<float, FloatParameterEditor>(parent, p)) ||
        (e = tryMake<int, IntegerParameterEditor>(parent, p)) ||
        (e = tryMake<int2, Integer2ParameterEditor>(parent, p)) ||
        (e = tryMake<int3, Integer3ParameterEditor>(parent, p)) ||
        (e = tryMake<int4, Integer4ParameterEditor>(parent, p)) ||
        (e = tryMake<bool, BooleanParameterEditor>(parent, p)) ||
        (e = tryMake<bool2, Boolean2ParameterEditor>(parent, p)) ||
        (e = tryMake<bool3, Boolean3ParameterEditor>(parent, p)) ||
        (e = tryMake<bool4, Boolean4ParameterEditor>(parent, p)) ||
        (e = tryMake<float2x2, Float2x2ParameterEditor>(parent, p)) ||
        (e = tryMake<float3x3, Float3x3ParameterEditor>(parent, p)) ||
        (e = tryMake<float4x4, Float4x4ParameterEditor>(parent, p)) ||
        (e = tryMake<CLX_ProfileCode, ClxProfileParameterEditor>(parent, p));
    return e;
}

NodeEditor::NodeEditor(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxPoint(0, 0), wxDefaultSize, wxHSCROLL | wxVSCROLL) {
    m_pSizer = new wxBoxSizer(wxVERTICAL);
    if (m_pSizer == nullptr)
        QEL_THROW_INTERNAL("Enforce m_pSizer != NULL");
    SetSizer(m_pSizer);
    SetAutoLayout(true);
}

NodeEditor::~NodeEditor() {
    ParameterEditorFactory::Destroy();
}

void NodeEditor::SetNode(QEL::Dravel::Node* node) {
    m_pNode = node;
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
            Layout();
            SetScrollbars(10, 10, 0, 2, 0, 0, true);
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
    Layout();
    const wxSize minimum = m_pSizer->GetMinSize();
    SetScrollbars(10, 10, minimum.GetWidth() / 10, minimum.GetHeight() / 10 + 2, 0, 0, true);
}
