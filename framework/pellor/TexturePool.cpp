/*
 * Hands out OpenGL textures and keeps returned ones in three free lists, by dimension, until a
 * matching request, the byte limit or a purge takes them. A request first searches its free list
 * and only then creates a texture, purging and trying once more if creation fails. One mutex
 * guards the lists and counters; it is not recursive, so the steps that lock it run one after
 * another, not nested. Textures handed out are tracked only as a byte total, not as objects.
 */
#include "pellor/TexturePool.h"

#include <memory>

#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"

namespace QEL {

namespace {
TexturePool* gpInstance = nullptr;

// Keeps a counter at 0 instead of wrapping round: taking 256 from 0 gives 0, not a number near the
// top of size_t.
std::size_t subtractSaturated(std::size_t a, std::size_t b) {
    return a > b ? a - b : 0;
}

// Compares each dimension, not the bytes: a 16 x 8 and an 8 x 16 texture take the same memory but
// cannot stand in for each other.
bool sameKind(const OGL::Texture& t, unsigned int width, unsigned int height, unsigned int depth,
              OGL::Texture::InternalFormat format) {
    return t.format() == format && t.width() == width && t.height() == height && t.depth() == depth;
}
} // namespace

void TexturePool::Create(const Configuration& configuration) {
    if (gpInstance) QEL_THROW_INTERNAL("TexturePool already created");
    gpInstance = new TexturePool(configuration);
}

void TexturePool::Destroy() {
    TexturePool* pool = gpInstance;
    if (!pool) return;
    // Cleared first, so Instance() already gives null when the purge below calls the listener.
    gpInstance = nullptr;
    {
        // The free textures belong to the configured context's share group.
        std::unique_ptr<OGL::ScopedContextWrapper> restore;
        if (OGL::Context* context = pool->configuration_.context()) {
            restore = std::make_unique<OGL::ScopedContextWrapper>();
            try {
                context->makeCurrent();
            } catch (const ExceptionBase&) {
                // A context that cannot be made current any more took its textures with it.
            }
        }
        pool->purge();
    }
    delete pool;
}

TexturePool* TexturePool::Instance() {
    return gpInstance;
}

TexturePool::TexturePool(const Configuration& configuration)
    : configuration_(configuration) {}

TexturePool::~TexturePool() = default;

// Formats not listed count 4 bytes per texel, IF_RGBA8 among them: 8 x 8 x 1 gives 4 * 8 * 8 =
// 256. A height or depth of 0 counts as 1. The factors are widened to size_t before they are
// multiplied.
std::size_t TexturePool::textureBytes(unsigned int width, unsigned int height, unsigned int depth,
                                      OGL::Texture::InternalFormat format) {
    using F = OGL::Texture;
    std::size_t texel = 4;
    switch (format) {
    case F::IF_ALPHA8:
    case F::IF_LUMINANCE8:
    case F::IF_INTENSITY8:
    case F::IF_LUMINANCE:
    case F::IF_ALPHA:
        texel = 1;
        break;
    case F::IF_LUMINANCE8_ALPHA8:
    case F::IF_LUMINANCE_ALPHA:
    case F::IF_LUMINANCE16F:
    case F::IF_ALPHA16F:
    case F::IF_INTENSITY16F:
    case F::IF_LUMINANCE16:
        texel = 2;
        break;
    case F::IF_RGB8:
    case F::IF_RGB:
        texel = 3;
        break;
    case F::IF_RGB16F:
    case F::IF_RGB16:
        texel = 6;
        break;
    case F::IF_RGBA16F:
    case F::IF_RGBA16:
    case F::IF_LUMINANCE_ALPHA32F:
        texel = 8;
        break;
    case F::IF_RGB32F:
        texel = 12;
        break;
    case F::IF_RGBA32F:
        texel = 16;
        break;
    case F::IF_LUMINANCE_ALPHA16F:
    case F::IF_LUMINANCE32F:
    case F::IF_ALPHA32F:
    case F::IF_INTENSITY32F:
        texel = 4;
        break;
    default:
        break;
    }
    return texel * std::size_t(width) * std::size_t(height == 0 ? 1 : height) * std::size_t(depth == 0 ? 1 : depth);
}

OGL::Texture* TexturePool::take(std::deque<Entry>& freeList, unsigned int width, unsigned int height,
                                unsigned int depth, OGL::Texture::InternalFormat format) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The most recently returned match: its memory is the likeliest to be warm.
    // A texture of another share group would be a different object (or none)
    // under the current context.
    for (auto it = freeList.rbegin(); it != freeList.rend(); ++it) {
        if (!sameKind(*it->texture, width, height, depth, format) || !it->texture->inCurrentShareGroup()) continue;
        // A reverse iterator's base() lies one element further on, so for the element at index 2
        // std::next(it).base() is index 2 itself. The entry is copied first because the erase
        // destroys it.
        Entry entry = *it;
        freeList.erase(std::next(it).base());
        bytesFree_ = subtractSaturated(bytesFree_, entry.bytes);
        bytesInUse_ += entry.bytes;
        return entry.texture;
    }
    return nullptr;
}

template <class T, class Make>
T* TexturePool::obtain(std::deque<Entry>& freeList, unsigned int width, unsigned int height, unsigned int depth,
                       OGL::Texture::InternalFormat format, Make make) {
    if (OGL::Texture* reused = take(freeList, width, height, depth, format)) {
        // A former user may have changed the sampling state.
        reused->setFilter(OGL::Texture::FILTER_LINEAR, OGL::Texture::FILTER_LINEAR);
        // A 3D texture of depth 1 still has a third wrap direction, so the target is asked as well
        // as the depth.
        if (depth > 1 || reused->target() == GL_TEXTURE_3D)
            reused->setWrap(OGL::Texture::WRAP_REPEAT, OGL::Texture::WRAP_REPEAT, OGL::Texture::WRAP_REPEAT);
        else
            reused->setWrap(OGL::Texture::WRAP_REPEAT, OGL::Texture::WRAP_REPEAT);
        notify();
        return static_cast<T*>(reused);
    }
    T* texture = nullptr;
    // The counters change only once a texture exists, so a failed request leaves created_ and
    // bytesInUse_ as they were. Exceptions other than ResourceException pass to the caller.
    try {
        texture = make();
    } catch (const ResourceException&) {
        // Out of memory perhaps: let the free textures go and try once more.
        purge();
        try {
            texture = make();
        } catch (const ResourceException&) {
            return nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++created_;
        bytesInUse_ += textureBytes(width, height, depth, format);
    }
    notify();
    return texture;
}

OGL::Texture1D* TexturePool::getTexture1DFromPool(unsigned int width, OGL::Texture::InternalFormat format) {
    return obtain<OGL::Texture1D>(free1D_, width, 1, 1, format,
                                  [&] { return new OGL::Texture1D(format, width); });
}

OGL::Texture2D* TexturePool::getTexture2DFromPool(unsigned int width, unsigned int height,
                                                  OGL::Texture::InternalFormat format) {
    return obtain<OGL::Texture2D>(free2D_, width, height, 1, format,
                                  [&] { return new OGL::Texture2D(format, width, height); });
}

OGL::Texture3D* TexturePool::getTexture3DFromPool(unsigned int width, unsigned int height, unsigned int depth,
                                                  OGL::Texture::InternalFormat format) {
    return obtain<OGL::Texture3D>(free3D_, width, height, depth, format,
                                  [&] { return new OGL::Texture3D(format, width, height, depth); });
}

// From here on the caller must not touch the texture: trimming may delete it at once, as it does
// with a limit of 0. The bytes come from the same formula as at creation, so the in-use total
// falls by what it rose.
void TexturePool::give(std::deque<Entry>& freeList, OGL::Texture* texture) {
    if (!texture) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t bytes = textureBytes(texture->width(), texture->height(), texture->depth(), texture->format());
        bytesInUse_ = subtractSaturated(bytesInUse_, bytes);
        freeList.push_back(Entry{texture, bytes, ++returns_});
        bytesFree_ += bytes;
        trimLocked();
    }
    notify();
}

void TexturePool::returnTexture1DToPool(OGL::Texture1D* texture) {
    give(free1D_, texture);
}
void TexturePool::returnTexture2DToPool(OGL::Texture2D* texture) {
    give(free2D_, texture);
}
void TexturePool::returnTexture3DToPool(OGL::Texture3D* texture) {
    give(free3D_, texture);
}

// Called with mutex_ held. Returns are numbered and appended, so each list's front is its oldest,
// and comparing the fronts finds the oldest of all. With three 256-byte textures and a limit of
// 512, the sum 768 drops one and stops at 512.
void TexturePool::trimLocked() {
    const std::size_t limit = configuration_.maximumFreelistSize();
    while (bytesFree_ > limit) {
        // The texture returned longest ago goes first, whatever its kind.
        std::deque<Entry>* victim = nullptr;
        for (std::deque<Entry>* l : {&free1D_, &free2D_, &free3D_})
            if (!l->empty() && (!victim || l->front().order < victim->front().order)) victim = l;
        // With the lists empty nothing can lower the sum further; without this the next line would
        // dereference null.
        if (!victim) break;
        Entry entry = victim->front();
        victim->pop_front();
        bytesFree_ = subtractSaturated(bytesFree_, entry.bytes);
        delete entry.texture;
    }
}

// bytesInUse_ stays as it is, since textures handed out are not touched.
void TexturePool::purge() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::deque<Entry>* l : {&free1D_, &free2D_, &free3D_}) {
            for (Entry& e : *l) delete e.texture;
            l->clear();
        }
        bytesFree_ = 0;
    }
    notify();
}

// Must be called without mutex_. Both numbers are read under one lock so they belong together, and
// the listener runs unlocked, so it may ask the pool for its counters.
void TexturePool::notify() {
    VideoMemory::VideoMemoryListener* listener = configuration_.videoMemoryListener();
    if (!listener) return;
    std::size_t inUse, free;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse = bytesInUse_;
        free = bytesFree_;
    }
    listener->videoMemoryChanged(inUse, free);
}

std::size_t TexturePool::numberOfTexturesCreated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

std::size_t TexturePool::numberOfFreeTextures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free1D_.size() + free2D_.size() + free3D_.size();
}

std::size_t TexturePool::bytesInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesInUse_;
}

std::size_t TexturePool::bytesFree() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesFree_;
}

} // namespace QEL
