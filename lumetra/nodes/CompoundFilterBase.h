#pragma once
// Compound filters: an image node whose work is done by an inner graph with
// its own controller of type C. The inner nodes belong to the deriving filter.
#include <algorithm>
#include <string>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

template <class C>
class CompoundFilterBase {
public:
    CompoundFilterBase() {
        C* controller = new C;
        pController_ = controller;
        pBed_ = new Bedding(*controller);
    }
    CompoundFilterBase(const CompoundFilterBase&) = delete;
    CompoundFilterBase& operator=(const CompoundFilterBase&) = delete;
    virtual ~CompoundFilterBase() {
        delete pBed_;
        delete pController_;
    }

    // Sources go to the emitters, image nodes to the image nodes (a node can be both).
    virtual void addNode(Dravel::Node* node) {
        if (auto* emitter = dynamic_cast<Dravel::EmitterInterface*>(node)) emitters_.push_back(emitter);
        if (auto* image = dynamic_cast<ImageFilter*>(node)) imageNodes_.push_back(image);
        pController_->addNode(node);
    }

    virtual void removeNode(Dravel::Node* node) {
        if (auto* emitter = dynamic_cast<Dravel::EmitterInterface*>(node))
            emitters_.erase(std::remove(emitters_.begin(), emitters_.end(), emitter), emitters_.end());
        if (auto* image = dynamic_cast<ImageFilter*>(node))
            imageNodes_.erase(std::remove(imageNodes_.begin(), imageNodes_.end(), image), imageNodes_.end());
        pController_->removeNode(node);
    }

protected:
    // Plans and runs the inner graph for `region`. The first inner image node
    // without an image output is the inner sink.
    virtual void internalProcess(const BoundingRegion& region) {
        for (ImageFilter* node : imageNodes_) {
            if (node && !node->imageOutput()) {
                pBed_->plantMasterTree(*node);
                break;
            }
        }
        pBed_->computeRegions(region);
        emitAndProcess();
    }

    // Hands a new precision hint to every inner image node; an unchanged hint touches none.
    virtual void propagatePrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
        if (hint == currentHint_) return;
        for (ImageFilter* node : imageNodes_) node->outputPrecisionHintParameter().setValue(hint);
        currentHint_ = hint;
    }

    void emitAndProcess() {
        for (Dravel::EmitterInterface* e : emitters_) e->emit();
        if (!pController_) QEL_THROW_INTERNAL("pController_");
        pController_->process();
    }

    void computeRegionsAndProcess() {
        for (ImageFilter* node : imageNodes_) computeNodeRegions(node);
        emitAndProcess();
    }

    Dravel::AbstractController* GetController() { return pController_; }
    Bedding& bed() { return *pBed_; }
    const std::vector<ImageFilter*>& innerImageNodes() const { return imageNodes_; }
    const std::vector<Dravel::EmitterInterface*>& innerEmitters() const { return emitters_; }

private:
    static void computeNodeRegions(ImageFilter* node) {
        if (node->numberOfOutputs() == 0) return;
        BoundingRegion region = node->domainOfDefinition();
        region.intersect(node->regionOfInterest());
        node->computeRegionParameter().setValue(region);
    }

    Dravel::AbstractController* pController_ = nullptr;
    Bedding* pBed_ = nullptr;
    std::vector<ImageFilter*> imageNodes_;
    std::vector<Dravel::EmitterInterface*> emitters_;
    ImageFilter::teOutputPrecisionHint currentHint_ = ImageFilter::PRECISION_DEFAULT;
};

// Inner source of a compound filter: its input connector is an outer input
// of the compound node, its "output" feeds the inner graph.
template <class T>
class ConstImageInputProxy : public ImageFilter, public Dravel::EmitterInterface {
public:
    ConstImageInputProxy(std::string inputName, Dravel::Node* outerNode)
        : ImageFilter("ConstImageInputProxy"), input_(std::move(inputName), outerNode), output_("output", this) {
        setImageOutput(&output_);
    }

    Dravel::ConstInput<T>& input() { return input_; }
    Dravel::ConstOutput<T>& output() { return output_; }

    void emit() override {
        done_ = false;
        requestUpdate();
    }
    bool isReady() const override { return ImageFilter::isReady() && !done_; }

    BoundingRegion generated() const override {
        const T& image = input_.data();
        const float x = static_cast<float>(image.offsetX()), y = static_cast<float>(image.offsetY());
        return BoundingRegion(x, y, x + static_cast<float>(image.width()), y + static_cast<float>(image.height()));
    }

protected:
    void internalProcess() override {
        input_.data(); // fails clearly when the outer input holds nothing
        output_.setData(input_.dataPointer());
        input_.clearData();
        output_.notifyConnectorDataAvailable();
        done_ = true;
    }

private:
    Dravel::ConstInput<T> input_;
    Dravel::ConstOutput<T> output_;
    bool done_ = true;
};

// Inner sink of a compound filter: moves the inner result to an outer output
// of the compound node.
template <class T>
class ConstImageOutputProxy : public ImageFilter {
public:
    ConstImageOutputProxy(std::string outputName, Dravel::Node* outerNode)
        : ImageFilter("ConstImageOutputProxy"), input_("input", this), output_(std::move(outputName), outerNode) {
        addImageInput(&input_);
    }

    Dravel::ConstInput<T>& input() { return input_; }
    Dravel::ConstOutput<T>& output() { return output_; }

protected:
    void internalProcess() override {
        output_.setData(input_.dataPointer());
        input_.clearData();
        output_.notifyConnectorDataAvailable();
    }

private:
    Dravel::ConstInput<T> input_;
    Dravel::ConstOutput<T> output_;
};

} // namespace QEL
