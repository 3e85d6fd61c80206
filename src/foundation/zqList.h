// Doubly linked list that owns copies of its elements.  Used as a list of
// names, as a first-in first-out queue (Add/TakeFirst), and for the user and
// key-slot lists of the file formats.
#pragma once

#include <new>
#include <utility>

namespace kalshift::foundation {

template <typename T>
struct zqListNode {
  T element;
  zqListNode* next = nullptr;
  zqListNode* previous = nullptr;
};

template <typename T>
class zqList {
 public:
  using Node = zqListNode<T>;

  zqList() = default;
  zqList(const zqList&) = delete;
  zqList& operator=(const zqList&) = delete;
  ~zqList() { ClearList(); }

  bool IsEmpty() const { return head == nullptr; }

  // The new node, or null when memory ran out (nothing was added).
  [[nodiscard]] Node* Add(const T& element) {
    Node* node = new (std::nothrow) Node{element, nullptr, nullptr};
    if (node == nullptr) return nullptr;
    InsertAfter(tail, node);
    return node;
  }

  // Links `node` after `after` (after the tail when `after` is the tail, as
  // the only node when the list is empty).
  void InsertAfter(Node* after, Node* node) {
    if (node == nullptr) return;
    if (head == nullptr) {
      node->next = node->previous = nullptr;
      head = tail = node;
      return;
    }
    if (after == nullptr) after = tail;
    node->previous = after;
    node->next = after->next;
    if (after->next != nullptr) after->next->previous = node;
    after->next = node;
    if (after == tail) tail = node;
  }

  // Unlinks `node` without deleting it.
  void Remove(Node* node) {
    if (head == nullptr || node == nullptr) return;
    if (head == tail) {
      head = tail = nullptr;
    } else if (node == head) {
      head = node->next;
      head->previous = nullptr;
    } else if (node == tail) {
      tail = node->previous;
      tail->next = nullptr;
    } else {
      node->previous->next = node->next;
      node->next->previous = node->previous;
    }
    node->next = node->previous = nullptr;
  }

  // Moves the first element into `out` and unlinks it; 0 when empty.
  [[nodiscard]] int TakeFirst(T& out) {
    Node* node = head;
    if (node == nullptr) return 0;
    Remove(node);
    out = std::move(node->element);
    delete node;
    return 1;
  }

  void ClearList() {
    while (tail != nullptr) {
      Node* node = tail;
      Remove(node);
      delete node;
    }
  }

  Node* head = nullptr;
  Node* tail = nullptr;
};

}  // namespace kalshift::foundation
