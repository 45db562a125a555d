// The doubly linked List, and the index lookup that lets walks by index
// over linked nodes (a List, the entries of a HashTable) cost one step per
// element.
#ifndef KESTRIL_CORE_LIST_H_
#define KESTRIL_CORE_LIST_H_

#include <cstdint>

#include "core/container.h"

// Finds the node at an index of a doubly linked sequence whose nodes have
// previous and next links, starting from the head, the tail or the node
// found last, whichever is nearest. The owner tells it of every change of
// the sequence (Remember or Forget).
template <typename Node>
class NodeIndex {
 public:
  // The node at index of the sequence head..tail of count nodes; null
  // when index is out of range.
  Node* Find(Node* head, Node* tail, int32_t count, int32_t index) {
    if (index < 0 || index >= count) return nullptr;
    int32_t fromTail = count - 1 - index;
    int32_t fromLast = index > index_ ? index - index_ : index_ - index;
    Node* node = tail;
    int32_t at = count - 1;
    if (node_ != nullptr && fromLast < index && fromLast < fromTail) {
      node = node_;
      at = index_;
    } else if (index <= fromTail) {
      node = head;
      at = 0;
    }
    for (; at < index; at++) node = node->next;
    for (; at > index; at--) node = node->previous;
    Remember(index, node);
    return node;
  }
  void Remember(int32_t index, Node* node) {
    index_ = index;
    node_ = node;
  }
  void Forget() { node_ = nullptr; }

 private:
  int32_t index_ = -1;
  Node* node_ = nullptr;
};

template <typename T>
class List : public Container<T> {
 public:
  List() = default;
  List(const List& other) : List() { this->AppendAll(other); }
  List& operator=(const List& other) {
    if (&other != this) {
      Clear();
      this->AppendAll(other);
    }
    return *this;
  }
  ~List() override { Clear(); }

  T* ElementAt(int32_t i) const override {
    Node* node = NodeAt(i);
    return node != nullptr ? &node->value : nullptr;
  }
  T* InsertNew(int32_t i, const T* value) override {
    this->MustFitOneMore();
    i = this->InsertionIndex(i);
    Node* node =
        value != nullptr ? new Node{nullptr, nullptr, *value} : new Node{nullptr, nullptr, T()};
    Link(node, NodeAt(i));
    index_.Remember(i, node);
    return &node->value;
  }
  bool RemoveRange(int32_t i, int32_t j) override {
    if (!this->Clamp(i, j)) return false;
    Node* node = NodeAt(i);
    for (int32_t k = i; k <= j; k++) {
      Node* next = node->next;
      Unlink(node);
      delete node;
      node = next;
    }
    // The node that followed the range now stands at index i.
    if (node != nullptr) index_.Remember(i, node);
    return true;
  }
  void Clear() override {
    while (head_ != nullptr) {
      Node* next = head_->next;
      delete head_;
      head_ = next;
    }
    tail_ = nullptr;
    this->count_ = 0;
    index_.Forget();
  }

  // Removes the element stored at this address; false when it is not one
  // of this list's elements.
  bool Remove(const T* element) {
    Node* node = NodeOf(element);
    if (node == nullptr) return false;
    Unlink(node);
    delete node;
    return true;
  }
  // Moves the node holding element to the end of target without copying
  // it, so the element keeps its address; false when it is not one of this
  // list's elements.
  bool Transfer(const T* element, List& target) {
    Node* node = NodeOf(element);
    if (node == nullptr) return false;
    Unlink(node);
    target.Link(node, nullptr);
    return true;
  }

 protected:
  void RotateLeftBy(int32_t k) override {
    Node* first = NodeAt(k);
    tail_->next = head_;
    head_->previous = tail_;
    head_ = first;
    tail_ = first->previous;
    head_->previous = nullptr;
    tail_->next = nullptr;
    index_.Forget();
  }

 private:
  struct Node {
    Node* previous;
    Node* next;
    T value;
  };

  Node* NodeAt(int32_t i) const { return index_.Find(head_, tail_, this->count_, i); }
  // Found from the head: the chains of a HashTable, the one user, are
  // short, and their oldest node is the one looked for first.
  Node* NodeOf(const T* element) const {
    Node* node = head_;
    while (node != nullptr && &node->value != element) node = node->next;
    return node;
  }
  // Links node in before the node before (null: at the end).
  void Link(Node* node, Node* before) {
    Node* after = before != nullptr ? before->previous : tail_;
    node->previous = after;
    node->next = before;
    (after != nullptr ? after->next : head_) = node;
    (before != nullptr ? before->previous : tail_) = node;
    this->count_++;
    index_.Forget();
  }
  void Unlink(Node* node) {
    (node->previous != nullptr ? node->previous->next : head_) = node->next;
    (node->next != nullptr ? node->next->previous : tail_) = node->previous;
    this->count_--;
    index_.Forget();
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  mutable NodeIndex<Node> index_;
};

#endif  // KESTRIL_CORE_LIST_H_
