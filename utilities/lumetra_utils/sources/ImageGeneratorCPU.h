#pragma once
// Base of CPU source nodes that make their image from parameters: a new
// image of the set size and format whenever a parameter changed, written by
// fillImage, handed to the single output once per emit().
#include <boost/shared_ptr.hpp>
#include <string>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace QEL {

class ImageGeneratorCPU : public ImageFilter, public virtual Dravel::EmitterInterface {
public:
    ImageGeneratorCPU(std::string nodeName, std::string outputName, int offsetX, int offsetY, unsigned int width,
                      unsigned int height, int color1, int color2, ImageCPU::tePixelFormat pixelFormat,
                      float2 pixelSize);
    ~ImageGeneratorCPU() override;

    bool isReady() const override;
    BoundingRegion generated() const override;
    void emit() override;

    Dravel::Parameter<int>* offsetX() { return pOffsetX_; }
    const Dravel::Parameter<int>* offsetX() const { return pOffsetX_; }
    Dravel::Parameter<int>* offsetY() { return pOffsetY_; }
    const Dravel::Parameter<int>* offsetY() const { return pOffsetY_; }
    Dravel::Parameter<unsigned int>* width() { return pWidth_; }
    const Dravel::Parameter<unsigned int>* width() const { return pWidth_; }
    Dravel::Parameter<unsigned int>* height() { return pHeight_; }
    const Dravel::Parameter<unsigned int>* height() const { return pHeight_; }
    Dravel::Parameter<int>* color1() { return pColor1_; }
    const Dravel::Parameter<int>* color1() const { return pColor1_; }
    Dravel::Parameter<int>* color2() { return pColor2_; }
    const Dravel::Parameter<int>* color2() const { return pColor2_; }
    Dravel::Parameter<ImageCPU::tePixelFormat>* pixelFormat() { return pPixelFormat_; }
    const Dravel::Parameter<ImageCPU::tePixelFormat>* pixelFormat() const { return pPixelFormat_; }

    // The image handed on by the last run (null before the first).
    const boost::shared_ptr<ImageCPU>& currentImage() const { return spImage_; }

protected:
    void internalProcess() override;
    // Writes the pixels of a new image: rows of exactly Width pixels of the
    // current "PixelFormat". The base leaves them as they are.
    virtual void fillImage(unsigned char* pixels);
    void createImage();

private:
    Dravel::ConstOutput<ImageCPU> output_;
    boost::shared_ptr<ImageCPU> spImage_;
    Dravel::Parameter<int>* pOffsetX_;
    Dravel::Parameter<int>* pOffsetY_;
    Dravel::Parameter<unsigned int>* pWidth_;
    Dravel::Parameter<unsigned int>* pHeight_;
    Dravel::Parameter<int>* pColor1_;
    Dravel::Parameter<int>* pColor2_;
    Dravel::Parameter<ImageCPU::tePixelFormat>* pPixelFormat_;
    boost::shared_ptr<Dravel::Parameter<int>> spOffsetX_;
    boost::shared_ptr<Dravel::Parameter<int>> spOffsetY_;
    boost::shared_ptr<Dravel::Parameter<unsigned int>> spWidth_;
    boost::shared_ptr<Dravel::Parameter<unsigned int>> spHeight_;
    boost::shared_ptr<Dravel::Parameter<int>> spColor1_;
    boost::shared_ptr<Dravel::Parameter<int>> spColor2_;
    boost::shared_ptr<Dravel::Parameter<ImageCPU::tePixelFormat>> spPixelFormat_;
    float2 pixelSize_;
    bool processed_ = true;
};

} // namespace QEL
