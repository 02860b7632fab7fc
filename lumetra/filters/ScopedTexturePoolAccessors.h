#pragma once
// Textures held for one scope and taken from the texture pool, given back
// when the holder goes.
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Texture.h"

namespace QEL {

class ScopedTexture3D {
public:
    ScopedTexture3D() = default;
    ScopedTexture3D(const ScopedTexture3D&) = delete;
    ScopedTexture3D& operator=(const ScopedTexture3D&) = delete;
    virtual OGL::Texture3D* texture() = 0;
    virtual const OGL::Texture3D* texture() const = 0;
    virtual ~ScopedTexture3D() = default;
};

// Holds a 3D texture of the pool; null when the pool had none to give (or
// there is no pool).
class ScopedTexture3DFromPool : public ScopedTexture3D {
public:
    ScopedTexture3DFromPool(unsigned int width, unsigned int height, unsigned int depth,
                            OGL::Texture::InternalFormat format)
        : texture_(TexturePool::Instance()
                       ? TexturePool::Instance()->getTexture3DFromPool(width, height, depth, format)
                       : nullptr) {}
    OGL::Texture3D* texture() override { return texture_; }
    const OGL::Texture3D* texture() const override { return texture_; }
    ~ScopedTexture3DFromPool() override {
        if (!texture_) return;
        if (TexturePool* pool = TexturePool::Instance())
            pool->returnTexture3DToPool(texture_);
        else
            delete texture_; // the pool went first
    }

private:
    OGL::Texture3D* texture_;
};

class ScopedTexture2D {
public:
    ScopedTexture2D() = default;
    ScopedTexture2D(const ScopedTexture2D&) = delete;
    ScopedTexture2D& operator=(const ScopedTexture2D&) = delete;
    virtual OGL::Texture2D* texture() = 0;
    virtual const OGL::Texture2D* texture() const = 0;
    virtual ~ScopedTexture2D() = default;
};

// Holds a 2D texture of the pool; every access checks that one was obtained.
class ScopedTexture2DFromPool : public ScopedTexture2D {
public:
    ScopedTexture2DFromPool(unsigned int width, unsigned int height, OGL::Texture::InternalFormat format)
        : internalTexture_(TexturePool::Instance()
                               ? TexturePool::Instance()->getTexture2DFromPool(width, height, format)
                               : nullptr) {}
    OGL::Texture2D* texture() override {
        QEL_CHECK(internalTexture_ != NULL);
        return internalTexture_;
    }
    const OGL::Texture2D* texture() const override {
        QEL_CHECK(internalTexture_ != NULL);
        return internalTexture_;
    }
    ~ScopedTexture2DFromPool() override {
        if (!internalTexture_) return;
        if (TexturePool* pool = TexturePool::Instance())
            pool->returnTexture2DToPool(internalTexture_);
        else
            delete internalTexture_; // the pool went first
    }

private:
    OGL::Texture2D* internalTexture_;
};

} // namespace QEL
