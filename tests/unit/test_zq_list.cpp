// zqList, the intrusive doubly linked list: adding, taking from either end,
// removing and inserting nodes, with both link directions checked.

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zqList.h"

using namespace kalshift::foundation;

namespace {

using NameList = zqList<UString>;

// Appends the names in order and returns the node of the last one, or null when names is empty.
// The node still belongs to the list; a caller may delete it only after Remove has unlinked it.
NameList::Node* AddAll(NameList& list, std::initializer_list<const char*> names) {
  NameList::Node* last = nullptr;
  for (const char* name : names) last = list.Add(UString(name));
  return last;
}

// The elements walked forward, checked against a backward walk so that
// both link directions and the head/tail ends agree.
std::vector<std::string> Forward(const NameList& list) {
  std::vector<std::string> forward;
  const NameList::Node* previous = nullptr;
  for (const NameList::Node* n = list.head; n != nullptr; n = n->next) {
    // For the head, previous is still null here, so this also checks that nothing is linked before
    // the first node.
    EXPECT_EQ(n->previous, previous);
    forward.emplace_back(n->element.Text());
    previous = n;
  }
  // After the loop previous is the last node reached, or null for an empty list, and tail must
  // match it in both cases.
  EXPECT_EQ(list.tail, previous);
  std::vector<std::string> backward;
  for (const NameList::Node* n = list.tail; n != nullptr; n = n->previous) backward.emplace_back(n->element.Text());
  EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), forward);
  return forward;
}

TEST(ZqList, TakeFirst) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  UString out;
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "a");
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "b");
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"c"}));
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "c");
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.tail, nullptr);

  // A marker value shows that a take from an empty list returns 0 and leaves out untouched.
  out = "unchanged";
  EXPECT_EQ(list.TakeFirst(out), 0);
  EXPECT_STREQ(out.Text(), "unchanged");
}

TEST(ZqList, AddAndTakeFirstIsFirstInFirstOut) {
  NameList queue;
  AddAll(queue, {"dir1", "dir2"});
  UString out;
  ASSERT_TRUE(queue.TakeFirst(out));
  // Added while dir2 is still waiting, so dir1/sub has to come out after it, as in a breadth-first
  // directory walk.
  AddAll(queue, {"dir1/sub"});
  std::vector<std::string> order{out.Text()};
  while (queue.TakeFirst(out)) order.emplace_back(out.Text());
  EXPECT_EQ(order, (std::vector<std::string>{"dir1", "dir2", "dir1/sub"}));
}

TEST(ZqList, ElementsAreOwnedCopies) {
  NameList list;
  UString name("original");
  ASSERT_NE(list.Add(name), nullptr);
  // Assigning to the source after Add would show up in the list if the node shared its text with
  // name.
  name = "changed";
  EXPECT_STREQ(list.head->element.Text(), "original");
}

struct RemoveCase {
  int index;  // node to remove from a, b, c
  std::vector<std::string> remaining;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its output.
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << "node " << c.index << " of a, b, c"; }

// The three cases remove the head, the middle and the tail node, which differ in whether head,
// tail or only the neighbours' links must change.
class ZqListRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(ZqListRemove, UnlinksWithoutDeleting) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  NameList::Node* node = list.head;
  // Index 0 stays at the head; index 2 takes two steps and reaches c.
  for (int i = 0; i < GetParam().index; ++i) node = node->next;
  list.Remove(node);
  EXPECT_EQ(Forward(list), GetParam().remaining);
  // The node's own links must be cleared too, so it keeps no pointers into the list it left.
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(node->previous, nullptr);
  delete node;  // Remove left the node to the caller
}

INSTANTIATE_TEST_SUITE_P(Cases, ZqListRemove,
                         testing::Values(RemoveCase{0, {"b", "c"}},  //
                                         RemoveCase{1, {"a", "c"}},  //
                                         RemoveCase{2, {"a", "b"}}));

TEST(ZqList, RemoveOnlyNodeEmptiesList) {
  NameList list;
  // The single node is both head and tail, so removing it has to reset both ends.
  NameList::Node* only = AddAll(list, {"only"});
  list.Remove(only);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_TRUE(list.IsEmpty());
  delete only;

  list.Remove(nullptr);  // empty list, null node: left alone
  EXPECT_TRUE(list.IsEmpty());
}

TEST(ZqList, InsertAfterMiddleTailAndIntoEmpty) {
  NameList list;
  auto* first = new NameList::Node{UString("a"), nullptr, nullptr};
  // With a null anchor and an empty list, the new node becomes both head and tail.
  list.InsertAfter(nullptr, first);
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"a"}));
  list.InsertAfter(first, new NameList::Node{UString("c"), nullptr, nullptr});
  // Inserting b after a when c already follows it gives a, b, c, which covers the middle case; c
  // itself went in after the tail.
  list.InsertAfter(first, new NameList::Node{UString("b"), nullptr, nullptr});
  // Using list.tail as the anchor relies on the earlier inserts having kept it at c.
  list.InsertAfter(list.tail, new NameList::Node{UString("d"), nullptr, nullptr});
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ZqList, ClearListEmptiesAndListStaysUsable) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  list.ClearList();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // Adding after the clear shows that d starts a new chain, with no link back to the old nodes.
  AddAll(list, {"d"});
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"d"}));
}

}  // namespace
