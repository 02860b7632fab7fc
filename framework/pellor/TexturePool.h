#pragma once
// Process-wide pool of OpenGL textures. Images take their texture from it and
// give it back when they go, so a repeated frame allocates no texture: a
// request is served by a free texture of exactly the same kind, size and
// storage format when there is one.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pellor/VideoMemory.h"
#include "qel_ogl/Texture.h"

namespace QEL {

namespace OGL {
class Context;
}

class TexturePool {
public:
    class Configuration {
    public:
        Configuration() = default;

        // The context whose share group the textures belong to; made current
        // while the pool deletes textures at Destroy. May be null.
        void setContext(OGL::Context* context) { pContext_ = context; }
        OGL::Context* context() const { return pContext_; }
        // Bytes of free textures kept for reuse.
        void setMaximumFreelistSize(std::size_t bytes) { maximumFreelistSize_ = bytes; }
        std::size_t maximumFreelistSize() const { return maximumFreelistSize_; }
        void setVideoMemoryListener(VideoMemory::VideoMemoryListener* listener) { pListener_ = listener; }
        VideoMemory::VideoMemoryListener* videoMemoryListener() const { return pListener_; }

    private:
        OGL::Context* pContext_ = nullptr;
        std::size_t maximumFreelistSize_ = VideoMemory::Configuration::kDefaultMaximumTexturePoolSize;
        VideoMemory::VideoMemoryListener* pListener_ = nullptr;
    };

    // Creates the pool; a second Create without Destroy throws InternalException.
    static void Create(const Configuration& configuration);
    // Deletes the free textures (under the configured context) and the pool.
    // Textures still handed out are deleted by their holders. Without a pool
    // it does nothing.
    static void Destroy();
    // The pool, or null when none was created.
    static TexturePool* Instance();

    // A texture of that size and storage format, reused or new; null when the
    // card cannot make one (even after the free textures are let go). Reused
    // textures come back with linear filtering and repeat wrapping; their
    // contents are undefined.
    OGL::Texture1D* getTexture1DFromPool(unsigned int width, OGL::Texture::InternalFormat format);
    OGL::Texture2D* getTexture2DFromPool(unsigned int width, unsigned int height, OGL::Texture::InternalFormat format);
    OGL::Texture3D* getTexture3DFromPool(unsigned int width, unsigned int height, unsigned int depth,
                                         OGL::Texture::InternalFormat format);
    // Takes the texture back for reuse (null is ignored).
    void returnTexture1DToPool(OGL::Texture1D* texture);
    void returnTexture2DToPool(OGL::Texture2D* texture);
    void returnTexture3DToPool(OGL::Texture3D* texture);

    // Deletes every free texture (the share group's context must be current).
    void purge();

    // Textures the pool has made since it was created.
    std::size_t numberOfTexturesCreated() const;
    std::size_t numberOfFreeTextures() const;
    std::size_t bytesInUse() const;
    std::size_t bytesFree() const;
    const Configuration& configuration() const { return configuration_; }

    // Estimated bytes of a texture of that size and format.
    static std::size_t textureBytes(unsigned int width, unsigned int height, unsigned int depth,
                                    OGL::Texture::InternalFormat format);

private:
    explicit TexturePool(const Configuration& configuration);
    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    struct Entry {
        OGL::Texture* texture;
        std::size_t bytes;
        std::uint64_t order; // when it was returned
    };

    OGL::Texture* take(std::deque<Entry>& freeList, unsigned int width, unsigned int height, unsigned int depth,
                       OGL::Texture::InternalFormat format);
    void give(std::deque<Entry>& freeList, OGL::Texture* texture);
    void trimLocked();
    void notify();
    template <class T, class Make>
    T* obtain(std::deque<Entry>& freeList, unsigned int width, unsigned int height, unsigned int depth,
              OGL::Texture::InternalFormat format, Make make);

    Configuration configuration_;
    mutable std::mutex mutex_;
    // Free textures by kind, the oldest first.
    std::deque<Entry> free1D_, free2D_, free3D_;
    std::size_t bytesInUse_ = 0;
    std::size_t bytesFree_ = 0;
    std::size_t created_ = 0;
    std::uint64_t returns_ = 0;
};

} // namespace QEL
