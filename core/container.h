// The interface that every container shares (adding, removing, first and
// last, random elements, walks with a cursor, keeping, prepending and
// rotating), and the walker that visits a container in order.
//
// A storage form (core/vector.h, core/list.h, core/hash_table.h) supplies
// element access, creation and removal by index, clearing and rotation;
// everything else is built on those here, so code that fills or walks a
// collection works on every form through this one interface.
#ifndef KESTRIL_CORE_CONTAINER_H_
#define KESTRIL_CORE_CONTAINER_H_

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>

#include "core/fatal.h"
#include "core/random.h"

// The place of a walk: the index of the element it stands on and of those
// that the next forward and backward steps fetch; -1 stands for none.
struct Cursor {
  int32_t current = -1;
  int32_t next = 0;
  int32_t previous = -1;
};

// The bounds report of guarded access: ends the process with
// "Vector<type>[index]\r\nmax_index = count - 1".
[[noreturn]] void IndexOutOfRange(const std::type_info& type, int32_t index, int32_t count);

template <typename T>
class Container {
 public:
  Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  virtual ~Container() = default;

  int32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  // What each storage form supplies.
  //
  // The element at index i; null when i is out of range.
  virtual T* ElementAt(int32_t i) const = 0;
  // Creates an element at index i (clamped to 0..count) as a copy of
  // *value, or a default one when value is null; returns it.
  virtual T* InsertNew(int32_t i, const T* value) = 0;
  // Adds an element object made with new at index i: pointer storage keeps
  // the object itself; the other forms store a copy and delete the object.
  // Returns the stored element.
  virtual T* InsertObject(int32_t i, T* object) {
    T* element = InsertNew(i, object);
    delete object;
    return element;
  }
  // Destroys the elements from index i through index j, clamped to the
  // content; false when nothing lies in that range.
  virtual bool RemoveRange(int32_t i, int32_t j) = 0;
  // Destroys every element and releases the storage.
  virtual void Clear() = 0;

  // Adding at the end.
  T* Add(const T& value) { return InsertNew(count_, &value); }
  T* AddOrDefault(const T* value) { return InsertNew(count_, value); }
  T* AddObject(T* object) { return InsertObject(count_, object); }
  void AppendAll(const Container& other) {
    // Counted first, so that a container appended to itself doubles once.
    int32_t n = other.count_;
    for (int32_t i = 0; i < n; i++) InsertNew(count_, other.ElementAt(i));
  }
  void AppendCopies(int32_t n, const T& value) {
    // Copied first: value may be an element that moves as the storage grows.
    T copy(value);
    for (int32_t i = 0; i < n; i++) InsertNew(count_, &copy);
  }

  // Adding at the front.
  T* Prepend(const T& value) { return InsertNew(0, &value); }
  T* PrependOrDefault(const T* value) { return InsertNew(0, value); }
  T* PrependObject(T* object) { return InsertObject(0, object); }
  // Copies of other's elements go in front, in their order.
  void PrependAll(const Container& other) {
    // When other is this container, its element i has moved up by the i
    // copies made before it.
    int32_t n = other.count_;
    int32_t shift = &other == this ? 1 : 0;
    for (int32_t i = 0; i < n; i++) InsertNew(i, other.ElementAt(i + shift * i));
  }

  // Copies every element, in order, into array (room for Count()).
  void CopyTo(T* array) const {
    for (int32_t i = 0; i < count_; i++) array[i] = *ElementAt(i);
  }

  // Removing.
  bool RemoveFirst(int32_t n = 1) { return n > 0 && RemoveRange(0, n - 1); }
  bool RemoveLast(int32_t n = 1) { return n > 0 && RemoveRange(count_ - n, count_ - 1); }
  // Removes the element at position and sets position to -1.
  bool RemovePosition(int32_t& position) {
    if (!Holds(position)) return false;
    RemoveRange(position, position);
    position = -1;
    return true;
  }
  // Removes the element the cursor stands on; the next forward step goes
  // to the element that followed it, the next backward step to the one
  // before it.
  bool RemoveAt(Cursor& cursor) {
    if (!Holds(cursor.current)) return false;
    RemoveRange(cursor.current, cursor.current);
    cursor.next--;
    cursor.current = -1;
    return true;
  }
  // Keeps the first or the last n elements; returns how many were removed.
  int32_t KeepFirst(int32_t n) {
    int32_t removed = Excess(n);
    if (removed > 0) RemoveRange(count_ - removed, count_ - 1);
    return removed;
  }
  int32_t KeepLast(int32_t n) {
    int32_t removed = Excess(n);
    if (removed > 0) RemoveRange(0, removed - 1);
    return removed;
  }
  // Removes a random element and returns it; a default value when empty.
  T RemoveRandom() { return Extract(RandomBelow(count_)); }

  // Unchecked access: null when there is no such element.
  T* First() const { return ElementAt(0); }
  T* Last() const { return ElementAt(count_ - 1); }
  T* At(int32_t position) const { return ElementAt(position); }
  T* RandomElement() const { return count_ > 0 ? ElementAt(RandomBelow(count_)) : nullptr; }

  // Walks. A step makes the index it goes to the current one, fetches that
  // element and sets the next and previous indexes around it; past either
  // end it returns null.
  bool StartWalk(Cursor& cursor) const {
    cursor = Cursor();
    return count_ > 0;
  }
  bool StartWalkBack(Cursor& cursor) const {
    cursor.current = -1;
    cursor.next = count_;
    cursor.previous = count_ - 1;
    return count_ > 0;
  }
  T* WalkFirst(Cursor& cursor) const {
    StartWalk(cursor);
    return WalkNext(cursor);
  }
  T* WalkLast(Cursor& cursor) const {
    StartWalkBack(cursor);
    return WalkBack(cursor);
  }
  T* WalkNext(Cursor& cursor) const { return Step(cursor, cursor.next); }
  T* WalkBack(Cursor& cursor) const { return Step(cursor, cursor.previous); }
  T* AtCursor(const Cursor& cursor) const { return ElementAt(cursor.current); }
  T* AtCursorBack(const Cursor& cursor) const { return ElementAt(cursor.previous); }

  // Rotation: left by 1 moves the first element to the end. n is taken
  // modulo the count; a negative n rotates the other way.
  void RotateLeft(int32_t n) { Rotate(n); }
  void RotateRight(int32_t n) { Rotate(-static_cast<int64_t>(n)); }

 protected:
  // Moves the first k elements to the end, keeping the order; 0 < k < count.
  virtual void RotateLeftBy(int32_t k) = 0;

  bool Holds(int32_t i) const { return i >= 0 && i < count_; }
  // Narrows the range i..j to the content; false when nothing remains.
  bool Clamp(int32_t& i, int32_t& j) const {
    if (i < 0) i = 0;
    if (j > count_ - 1) j = count_ - 1;
    return i <= j;
  }
  // Clamps an insertion index to 0..count.
  int32_t InsertionIndex(int32_t i) const { return i < 0 ? 0 : (i > count_ ? count_ : i); }
  // Every index of a container and the one past its end fit a signed
  // 32-bit number; an element beyond that ends the process like any
  // allocation that cannot be had.
  void MustFitOneMore() const {
    if (count_ >= INT32_MAX - 1) RaiseAllocationFailure(SIZE_MAX);
  }
  // Removes the element at index i and returns it; a default value when i
  // is out of range.
  T Extract(int32_t i) {
    T* element = ElementAt(i);
    if (element == nullptr) return T();
    T result(std::move(*element));
    RemoveRange(i, i);
    return result;
  }

  int32_t count_ = 0;

 private:
  T* Step(Cursor& cursor, int32_t index) const {
    // Past either end the walk stops just outside it, where a step the
    // other way comes back to the last or first element.
    if (index < -1) index = -1;
    if (index > count_) index = count_;
    cursor.current = index;
    cursor.next = index + 1;
    cursor.previous = index - 1;
    return ElementAt(index);
  }
  int32_t Excess(int32_t n) const { return n < 0 ? count_ : (count_ > n ? count_ - n : 0); }
  void Rotate(int64_t n) {
    if (count_ < 2) return;
    int64_t k = n % count_;
    if (k < 0) k += count_;
    if (k > 0) RotateLeftBy(static_cast<int32_t>(k));
  }
};

// Visits a container's elements in order; the element it stands on may be
// removed without losing the walk's place.
//
//   for (Walker<String> walk(files); String* file = walk.Next();) ...
template <typename T>
class Walker {
 public:
  explicit Walker(Container<T>& container) : container_(container) {
    container_.StartWalk(cursor_);
  }
  // Steps to the next element and returns it; null at the end.
  T* Next() {
    current_ = container_.WalkNext(cursor_);
    return current_;
  }
  T* Current() const { return current_; }
  // Removes the current element; the next step goes to the one after it.
  bool RemoveCurrent() {
    current_ = nullptr;
    return container_.RemoveAt(cursor_);
  }

 private:
  Container<T>& container_;
  Cursor cursor_;
  T* current_ = nullptr;
};

#endif  // KESTRIL_CORE_CONTAINER_H_
