// Texture, buffer, shader and program names belong to a share group: a
// wrapper destroyed under a context of another group (or under none) must
// not delete that group's object of the same number, and its own name must
// still go once a context of its group is current.
#include "GLTestSupport.h"

#include "qel_ogl/Buffer.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/ShareGroup.h"
#include "qel_ogl/Texture.h"

#include <functional>
#include <memory>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// One kind of named object: how to make one under the current context, its
// name, and whether a name denotes such an object under the current context.
struct NameKind {
    const char* label;
    std::function<std::shared_ptr<void>(GLuint& name)> make;
    GLboolean (*exists)(GLuint);
};

GLboolean isTexture(GLuint n) {
    return glIsTexture(n);
}
GLboolean isBuffer(GLuint n) {
    return glIsBuffer(n);
}
GLboolean isShader(GLuint n) {
    return glIsShader(n);
}
GLboolean isProgram(GLuint n) {
    return glIsProgram(n);
}

const char* const kFragment = "void main(void){gl_FragColor = vec4(1.0);}";

std::vector<NameKind> kinds() {
    return {
        {"texture",
         [](GLuint& name) {
             auto t = std::make_shared<Texture2D>(Texture::IF_RGBA8, 2, 2);
             name = t->objectID();
             return std::shared_ptr<void>(t);
         },
         &isTexture},
        {"buffer",
         [](GLuint& name) {
             auto b = std::make_shared<Buffer>(Buffer::TYPE_PIXEL_UNPACK, 16);
             name = b->objectID();
             return std::shared_ptr<void>(b);
         },
         &isBuffer},
        {"shader",
         [](GLuint& name) {
             auto s = std::make_shared<FragmentShader>();
             s->compile(1, &kFragment, nullptr);
             name = s->objectID();
             return std::shared_ptr<void>(s);
         },
         &isShader},
        {"program",
         [](GLuint& name) {
             auto p = std::make_shared<Program>();
             p->loadFragmentShader(1, &kFragment, nullptr);
             p->link(true);
             name = p->objectID();
             return std::shared_ptr<void>(p);
         },
         &isProgram},
    };
}

class ShareGroups : public ::testing::TestWithParam<int> {
protected:
    NameKind kind() const { return kinds()[std::size_t(GetParam())]; }
    void TearDown() override { Context::releaseCurrent(); }

    // An object of the kind under the current context that has name `name`;
    // separate groups count names alike, so a few tries find it.
    std::vector<std::shared_ptr<void>> objectNamed(GLuint name) {
        std::vector<std::shared_ptr<void>> made;
        for (int i = 0; i < 16; ++i) {
            GLuint got = 0;
            made.push_back(kind().make(got));
            if (got == name)
                return made;
        }
        ADD_FAILURE() << kind().label << ": no object named " << name << " in the other group";
        return made;
    }
};

TEST_P(ShareGroups, ANameDroppedUnderAnotherGroupWaitsForItsOwn) {
    ContextOffscreen a, b;
    ContextOffscreen a2(&a); // a's group
    a.makeCurrent();
    GLuint name = 0;
    std::shared_ptr<void> mine = kind().make(name);

    b.makeCurrent();
    std::vector<std::shared_ptr<void>> theirs = objectNamed(name);
    ASSERT_TRUE(kind().exists(name));
    mine.reset(); // under b: b's object of the same number stays
    EXPECT_TRUE(kind().exists(name)) << kind().label;

    a2.makeCurrent(); // a context of its own group: the waiting name goes
    EXPECT_FALSE(kind().exists(name)) << kind().label;
    b.makeCurrent();
    EXPECT_TRUE(kind().exists(name)) << kind().label;
}

TEST_P(ShareGroups, UnderAnyContextOfItsGroupANameGoesAtOnce) {
    ContextOffscreen a;
    ContextOffscreen a2(&a);
    a.makeCurrent();
    GLuint name = 0;
    std::shared_ptr<void> mine = kind().make(name);
    a2.makeCurrent();
    ASSERT_TRUE(kind().exists(name));
    mine.reset();
    EXPECT_FALSE(kind().exists(name)) << kind().label;
}

TEST_P(ShareGroups, WithoutACurrentContextTheNameWaitsForTheGroup) {
    ContextOffscreen a;
    a.makeCurrent();
    GLuint name = 0;
    std::shared_ptr<void> mine = kind().make(name);
    const detail::ShareGroupPtr group = detail::currentShareGroup();
    Context::releaseCurrent();
    mine.reset();
    EXPECT_EQ(detail::pendingNames(group), 1u);
    a.makeCurrent();
    EXPECT_EQ(detail::pendingNames(group), 0u);
    EXPECT_FALSE(kind().exists(name)) << kind().label;
}

TEST_P(ShareGroups, NamesWaitingForAGroupWithoutContextsAreDropped) {
    auto a = std::make_unique<ContextOffscreen>();
    ContextOffscreen b;
    a->makeCurrent();
    GLuint name = 0;
    std::shared_ptr<void> mine = kind().make(name);
    const detail::ShareGroupPtr group = detail::currentShareGroup();
    b.makeCurrent();
    mine.reset();
    EXPECT_EQ(detail::pendingNames(group), 1u);
    a.reset(); // the name died with the group's last context
    EXPECT_EQ(detail::pendingNames(group), 0u);
    b.makeCurrent();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShareGroups, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kinds()[std::size_t(info.param)].label);
                         });

TEST(ShareGroup, ContextsJoinTheGroupOfTheContextTheyShareWith) {
    ContextOffscreen a, b;
    ContextOffscreen a2(&a), a3(&a2);
    auto groupOf = [](const Context& c) {
        c.makeCurrent();
        return detail::currentShareGroup();
    };
    EXPECT_EQ(groupOf(a), groupOf(a2));
    EXPECT_EQ(groupOf(a), groupOf(a3));
    EXPECT_NE(groupOf(a), groupOf(b));
    Context::releaseCurrent();
    EXPECT_EQ(detail::currentShareGroup(), nullptr);
}

} // namespace
