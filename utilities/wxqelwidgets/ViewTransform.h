// The image view's plane transform: a point p of the image plane is shown at
// window position M p + t. Pure float maths, no display.
#pragma once

#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

struct ViewTransform {
    QEL::float2 t{0, 0};
    QEL::float2x2 M = QEL::float2x2::identity();

    static ViewTransform Identity() { return ViewTransform(); }
    static ViewTransform Rotation(float angle);
    static ViewTransform Scale(float sx, float sy);
    static ViewTransform Translation(float x, float y);

    // this after b (b applied first)
    ViewTransform After(const ViewTransform& b) const;
    ViewTransform Inverse() const;
    QEL::float2 Apply(const QEL::float2& p) const;
    // row-major 4x4 for OpenGL (rows (m00 m01 0 tx), (m10 m11 0 ty), 0, (0 0 0 1))
    QEL::float4x4 ToMatrix4() const;
    // the linear scale: square root of |det M|
    float ScaleFactor() const;

    // The view may show an image pixel at most this much larger or smaller:
    // keeps M invertible and the visible region finite.
    static constexpr float kMinScale = 1.0f / 256.0f;
    static constexpr float kMaxScale = 256.0f;
    // The step that keeps this transform's scale within the limits.
    float ClampScaleStep(float step) const;
};

// The part of the image plane a w x h window shows, bounded by the image's
// domain when one is given (not empty).
QEL::BoundingRegion VisibleRegion(const ViewTransform& view, int w, int h, const QEL::BoundingRegion* domain);
