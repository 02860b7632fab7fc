/*
 * Does the plane arithmetic behind the image view, with no window involved. The builders start
 * from the default identity and overwrite only the entries that differ. Composition and inversion
 * return new transforms and leave their operands unchanged. The visible region comes from sending
 * the window's corners back through the inverse, so it depends on a matrix that can be inverted.
 * Limiting a zoom step before it is composed into the view is what keeps the matrix so.
 */
#include "utilities/wxqelwidgets/ViewTransform.h"

#include <algorithm>
#include <cmath>

ViewTransform ViewTransform::Rotation(float a) {
    ViewTransform v;
    v.M(0, 0) = std::cos(a);
    v.M(0, 1) = -std::sin(a);
    v.M(1, 0) = std::sin(a);
    v.M(1, 1) = std::cos(a);
    return v;
}

ViewTransform ViewTransform::Scale(float sx, float sy) {
    ViewTransform v;
    v.M(0, 0) = sx;
    v.M(1, 1) = sy;
    return v;
}

ViewTransform ViewTransform::Translation(float x, float y) {
    ViewTransform v;
    v.t = QEL::float2(x, y);
    return v;
}

ViewTransform ViewTransform::After(const ViewTransform& b) const {
    ViewTransform r;
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 2; ++j)
            r.M(i, j) = M(i, 0) * b.M(0, j) + M(i, 1) * b.M(1, j);
    // The translation of b passes through this matrix before t is added, because b acts first.
    r.t = QEL::float2(M(0, 0) * b.t.x + M(0, 1) * b.t.y + t.x, M(1, 0) * b.t.x + M(1, 1) * b.t.y + t.y);
    return r;
}

ViewTransform ViewTransform::Inverse() const {
    ViewTransform r;
    const float d = 1.0f / (M(0, 0) * M(1, 1) - M(1, 0) * M(0, 1));
    r.M(0, 0) = d * M(1, 1);
    r.M(0, 1) = -d * M(0, 1);
    r.M(1, 0) = -d * M(1, 0);
    r.M(1, 1) = d * M(0, 0);
    // r.t is still zero here, so p is just the inverse matrix times t. With M = 2I and t = (4, 6),
    // p is (2, 3) and the inverse translation becomes (-2, -3).
    const QEL::float2 p = r.Apply(t) - r.t;
    r.t = QEL::float2(-p.x, -p.y);
    return r;
}

QEL::float2 ViewTransform::Apply(const QEL::float2& p) const {
    return QEL::float2(M(0, 0) * p.x + M(0, 1) * p.y + t.x, M(1, 0) * p.x + M(1, 1) * p.y + t.y);
}

QEL::float4x4 ViewTransform::ToMatrix4() const {
    QEL::float4x4 m; // zero
    m(0, 0) = M(0, 0);
    m(0, 1) = M(0, 1);
    m(0, 3) = t.x;
    m(1, 0) = M(1, 0);
    m(1, 1) = M(1, 1);
    m(1, 3) = t.y;
    m(3, 3) = 1;
    return m;
}

float ViewTransform::ScaleFactor() const {
    return std::sqrt(std::fabs(M(0, 0) * M(1, 1) - M(1, 0) * M(0, 1)));
}

float ViewTransform::ClampScaleStep(float step) const {
    const float s = ScaleFactor();
    // Written as negated comparisons so that NaN also ends here; a step of 1 leaves the scale as
    // it is.
    if (!(step > 0) || !std::isfinite(step) || !(s > 0))
        return 1.0f;
    // The resulting scale is limited, not the step: at scale 200 a step of 2 aims at 400, is held
    // to 256 and comes back as 1.28.
    const float target = std::clamp(s * step, kMinScale, kMaxScale);
    return target / s;
}

QEL::BoundingRegion VisibleRegion(const ViewTransform& view, int w, int h, const QEL::BoundingRegion* domain) {
    const ViewTransform inverse = view.Inverse();
    QEL::BoundingRegion r;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // All four corners are needed because under a rotation two opposite ones no longer span the
    // visible area.
    for (const QEL::float2& corner :
         {QEL::float2(0, 0), QEL::float2(0, fh), QEL::float2(fw, 0), QEL::float2(fw, fh)}) {
        const QEL::float2 p = inverse.Apply(corner);
        // A matrix with zero determinant gives non-finite corners; the default region is returned
        // instead of one built from them.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return QEL::BoundingRegion();
        r.include(p);
    }
    if (domain != nullptr && !domain->isEmpty())
        r.intersect(*domain);
    return r;
}
