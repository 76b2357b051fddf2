#include "platform/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

std::vector<int>& Closed() {
    static std::vector<int> closed;
    return closed;
}
void NoteClose(int h) { Closed().push_back(h); }

// -1 means "no handle", as for a file descriptor or a socket.
using Owner = UniqueResource<int, -1, NoteClose>;

TEST(UniqueResourceTest, EveryHandleIsClosedOnceByItsLastOwnerAndNoneIsNever) {
    Closed().clear();
    {
        Owner empty;
        EXPECT_FALSE(empty);
        Owner zero(0);  // 0 is a real descriptor when -1 means none
        EXPECT_TRUE(zero);
        Owner a(3);
        Owner b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 3);
        Owner c(5);
        c = std::move(b);  // closes 5, takes 3
        EXPECT_EQ(Closed(), std::vector<int>({5}));
        c.reset(7);  // closes 3
        const int released = c.release();
        EXPECT_EQ(released, 7);
        EXPECT_FALSE(c);
        c.reset();  // nothing to close
    }
    // At the end of the scope only `zero` still owned something.
    EXPECT_EQ(Closed(), std::vector<int>({5, 3, 0}));
}

}  // namespace
}  // namespace qv
