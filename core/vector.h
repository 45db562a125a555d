// The three storage forms of Vector and the index-based operations they
// share:
//
// - Vector: each element a separately allocated object (a String, say),
//   the array holding pointers with room kept at both ends; element
//   addresses stay valid while others come and go.
// - ScalarVector: plain values (numbers, pointers) in the array itself,
//   with room at both ends, growing through the may-fail allocation.
// - InlineVector: records in an array of exactly their count, made with
//   new[] (the bucket array of HashTable).
#ifndef KESTRIL_CORE_VECTOR_H_
#define KESTRIL_CORE_VECTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/container.h"
#include "core/fatal.h"

// Slots of a new pointer array for n elements: n + n/2, within 32 bits.
int32_t PointerSlotsFor(int32_t n);
// Capacity of a ScalarVector for n values: 3n/2, at least 6, and no more
// than n + 2048; within 32 bits.
int32_t ScalarCapacityFor(int32_t n);

// The Vector operations on an array of slots, where a slot is the element
// itself (Slot = T) or a pointer to it (Slot = T*). Elements occupy slots
// front..front+count-1.
template <typename T, typename Slot>
class VectorBase : public Container<T> {
 public:
  T* ElementAt(int32_t i) const override {
    return this->Holds(i) ? ElementOf(Begin()[i]) : nullptr;
  }
  // Guarded access: an index out of range ends the process.
  T& Get(int32_t i) const {
    if (!this->Holds(i)) IndexOutOfRange(typeid(T), i, this->count_);
    return *ElementOf(Begin()[i]);
  }
  T& operator[](int32_t i) const { return Get(i); }

  // Resizing: new default elements at the end, or the extra ones
  // destroyed; n <= 0 clears. False only when a ScalarVector cannot get
  // the memory.
  virtual bool Resize(int32_t n) = 0;
  void ClearAndResize(int32_t n) {
    this->Clear();
    Resize(n);
  }

  T* Insert(int32_t i, const T& value) { return this->InsertNew(i, &value); }
  T* InsertOrDefault(int32_t i, const T* value) { return this->InsertNew(i, value); }
  T* InsertDefault(int32_t i) { return this->InsertNew(i, nullptr); }
  T* AddDefault() { return this->InsertNew(this->count_, nullptr); }
  bool RemoveIndex(int32_t i) { return this->Holds(i) && this->RemoveRange(i, i); }
  // Removes the element at index i and returns it.
  using Container<T>::Extract;

  void Reverse() { std::reverse(Begin(), Begin() + this->count_); }
  // Moves the element at index from to index to; those between shift by
  // one towards from. False when either index is out of range or they are
  // equal.
  bool Move(int32_t from, int32_t to) {
    if (!this->Holds(from) || !this->Holds(to) || from == to) return false;
    Slot* s = Begin();
    if (from < to) {
      std::rotate(s + from, s + from + 1, s + to + 1);
    } else {
      std::rotate(s + to, s + from, s + from + 1);
    }
    return true;
  }
  // Swaps two elements; false when either index is out of range or they
  // are equal.
  bool Swap(int32_t a, int32_t b) {
    if (!this->Holds(a) || !this->Holds(b) || a == b) return false;
    std::swap(Begin()[a], Begin()[b]);
    return true;
  }
  // Sorting with compare(a, b) answering below, equal to or above 0.
  template <typename Compare>
  void Sort(Compare compare) {
    SortRange(0, this->count_ - 1, compare);
  }
  // Sorts the elements from index i through j (clamped); false when that
  // range is empty.
  template <typename Compare>
  bool SortRange(int32_t i, int32_t j, Compare compare) {
    if (!this->Clamp(i, j)) return false;
    std::sort(Begin() + i, Begin() + j + 1, [&compare](const Slot& a, const Slot& b) {
      return compare(ValueOf(a), ValueOf(b)) < 0;
    });
    return true;
  }

  // Assignment is a deep copy (Assign); each form's copy constructor makes
  // an empty one and assigns.
  VectorBase& operator=(const VectorBase& other) {
    Assign(other);
    return *this;
  }

  // Becomes a deep copy of other.
  void Assign(const Container<T>& other) {
    if (&other == this) return;
    this->Clear();
    int32_t n = other.Count();
    if (!Resize(n)) RaiseAllocationFailure(static_cast<size_t>(n) * sizeof(Slot));
    for (int32_t i = 0; i < n; i++) Get(i) = *other.ElementAt(i);
  }

  // Sets the fields to the empty state without releasing anything; for a
  // caller that released the storage itself.
  void ResetFields() {
    slots_ = nullptr;
    this->count_ = 0;
    front_ = 0;
    capacity_ = 0;
  }

  int32_t Capacity() const { return capacity_; }
  // Free slots before the first element.
  int32_t Front() const { return front_; }

 protected:
  void RotateLeftBy(int32_t k) override {
    std::rotate(Begin(), Begin() + k, Begin() + this->count_);
  }

  Slot* Begin() const { return slots_ + front_; }
  static T* ElementOf(Slot& slot) {
    if constexpr (std::is_same<Slot, T>::value) {
      return &slot;
    } else {
      return slot;
    }
  }
  static const T& ValueOf(const Slot& slot) {
    if constexpr (std::is_same<Slot, T>::value) {
      return slot;
    } else {
      return *slot;
    }
  }
  // Moves n slots from index from to index to (array indexes).
  void MoveSlots(int32_t from, int32_t n, int32_t to) {
    Slot* s = slots_;
    if (to < from) {
      std::move(s + from, s + from + n, s + to);
    } else {
      std::move_backward(s + from, s + from + n, s + to + n);
    }
  }
  void SetFront(int32_t front) {
    MoveSlots(front_, this->count_, front);
    front_ = front;
  }
  // Opens a slot at element index i (a free slot must exist): the elements
  // before i move one slot down when the front has room and they are no
  // more than the rest, or when the back is full; otherwise those from i on
  // move one slot up. So appending moves nothing, and no insertion moves
  // more than the smaller side of a side with room.
  void OpenSlot(int32_t i) {
    int32_t count = this->count_;
    if (front_ > 0 && (i <= count - i || front_ + count == capacity_)) {
      MoveSlots(front_, i, front_ - 1);
      front_--;
    } else {
      MoveSlots(front_ + i, count - i, front_ + i + 1);
    }
    this->count_++;
  }
  // Closes the gap of n slots at element index i, whose elements are gone,
  // by moving the smaller side: the part before it up, or the part after
  // it down.
  void CloseGap(int32_t i, int32_t n) {
    int32_t after = this->count_ - i - n;
    if (i < after) {
      MoveSlots(front_, i, front_ + n);
      front_ += n;
    } else {
      MoveSlots(front_ + i + n, after, front_ + i);
    }
    this->count_ -= n;
  }
  // For an array from the runtime heap, once the elements from index i
  // through j are gone: frees the array when nothing is left, else closes
  // the gap.
  void DropSlots(int32_t i, int32_t j) {
    int32_t n = j - i + 1;
    if (n == this->count_) {
      std::free(slots_);
      ResetFields();
    } else {
      CloseGap(i, n);
    }
  }

  Slot* slots_ = nullptr;
  int32_t front_ = 0;
  int32_t capacity_ = 0;
};

// Pointer storage: the default Vector.
template <typename T>
class Vector : public VectorBase<T, T*> {
 public:
  Vector() = default;
  Vector(const Vector& other) : Vector() { this->Assign(other); }
  Vector& operator=(const Vector& other) = default;
  ~Vector() override { Clear(); }

  T* InsertNew(int32_t i, const T* value) override {
    return InsertSlot(i, value != nullptr ? new T(*value) : new T());
  }
  T* InsertObject(int32_t i, T* object) override { return InsertSlot(i, object); }
  bool RemoveRange(int32_t i, int32_t j) override { return RemoveSlots(i, j, true); }
  void Clear() override {
    for (int32_t i = 0; i < this->count_; i++) delete this->Begin()[i];
    this->DropSlots(0, this->count_ - 1);
  }
  bool Resize(int32_t n) override {
    if (n <= 0) {
      Clear();
    } else if (n > this->count_) {
      MakeRoom(n);
      while (this->count_ < n) this->Begin()[this->count_++] = new T();
    } else {
      RemoveSlots(n, this->count_ - 1, true);
    }
    return true;
  }
  // Take the first or last element out without destroying it; the caller
  // owns it (delete). Null when empty.
  T* TakeFirst() { return TakeAt(0); }
  T* TakeLast() { return TakeAt(this->count_ - 1); }
  // Moves the elements of other, in order, to the end of this one, leaving
  // other empty. Into an empty vector other's array moves whole, so a long
  // list changes hands without a new array or a copy of its pointers.
  void TakeAll(Vector& other) {
    if (&other == this) return;
    if (this->count_ == 0) {
      Clear();  // frees the array
      this->slots_ = other.slots_;
      this->count_ = other.count_;
      this->front_ = other.front_;
      this->capacity_ = other.capacity_;
      other.ResetFields();
      return;
    }
    while (T* element = other.TakeFirst()) InsertSlot(this->count_, element);
  }

 protected:
  // The elements, in rotated order, in a fresh array with a quarter of
  // the count free in front.
  void RotateLeftBy(int32_t k) override {
    Relocate(PointerSlotsFor(this->count_), this->count_ / 4, k);
  }

 private:
  // Makes room for n elements, n above the count: a new array of n + n/2
  // slots with (n/2)/2 of them free in front when n does not fit, or when
  // the array is far too large (n above 500 and under a quarter of the
  // capacity); otherwise the elements are centred when n would not fit
  // behind the front.
  void MakeRoom(int32_t n) {
    if (n > this->capacity_ || (n > 500 && n < this->capacity_ / 4)) {
      Relocate(PointerSlotsFor(n), (n / 2) / 2, 0);
    } else if (this->front_ + n > this->capacity_) {
      this->SetFront((this->capacity_ - n) / 2);
    }
  }
  // Moves the element pointers into a new array of capacity slots with
  // front of them free in front, rotated left by k, and frees the old one.
  void Relocate(int32_t capacity, int32_t front, int32_t k) {
    T** old = this->slots_;
    T** first = this->Begin();
    int32_t n = this->count_;
    this->slots_ =
        static_cast<T**>(MustRealloc(nullptr, static_cast<size_t>(capacity) * sizeof(T*)));
    this->capacity_ = capacity;
    this->front_ = front;
    std::rotate_copy(first, first + k, first + n, this->Begin());
    std::free(old);
  }
  // Puts element at index i after making room for it: a new array when
  // the array is full, the elements centred (as when growing in place) when
  // the end that the smaller side would move into is full; then the
  // smaller side with room moves (OpenSlot).
  T* InsertSlot(int32_t i, T* element) {
    this->MustFitOneMore();
    i = this->InsertionIndex(i);
    int32_t count = this->count_;
    bool frontPart = i <= count - i;  // the side OpenSlot would rather move
    if (count == this->capacity_) {
      MakeRoom(count + 1);
    } else if (frontPart ? this->front_ == 0 : this->front_ + count == this->capacity_) {
      this->SetFront((this->capacity_ - count - 1) / 2);
    }
    this->OpenSlot(i);
    this->Begin()[i] = element;
    return element;
  }
  bool RemoveSlots(int32_t i, int32_t j, bool destroy) {
    if (!this->Clamp(i, j)) return false;
    if (destroy) {
      for (int32_t k = i; k <= j; k++) delete this->Begin()[k];
    }
    this->DropSlots(i, j);
    return true;
  }
  T* TakeAt(int32_t i) {
    T* element = this->ElementAt(i);
    if (element != nullptr) RemoveSlots(i, i, false);
    return element;
  }
};

// Plain values stored in the array itself.
template <typename T>
class ScalarVector : public VectorBase<T, T> {
  static_assert(std::is_trivially_copyable<T>::value, "ScalarVector holds plain values");

 public:
  ScalarVector() = default;
  ScalarVector(const ScalarVector& other) : ScalarVector() { this->Assign(other); }
  ScalarVector& operator=(const ScalarVector& other) = default;
  ~ScalarVector() override { Clear(); }

  T* InsertNew(int32_t i, const T* value) override {
    // Copied first: value may lie in the array that is about to move.
    T copy = value != nullptr ? *value : T();
    T* slot = InsertSlot(i);
    *slot = copy;
    return slot;
  }
  bool RemoveRange(int32_t i, int32_t j) override {
    if (!this->Clamp(i, j)) return false;
    this->DropSlots(i, j);
    return true;
  }
  void Clear() override { this->DropSlots(0, this->count_ - 1); }
  // Growing may fail (false, nothing changed). Shrinking keeps the array
  // unless it is more than 8191 bytes larger than the capacity for the new
  // count; then it is reallocated to that capacity when memory allows.
  bool Resize(int32_t n) override {
    if (n <= 0) {
      Clear();
    } else if (n > this->count_) {
      if (n > this->capacity_ && !Grow(n)) return false;
      if (this->front_ + n > this->capacity_) this->SetFront(0);
      std::fill(this->Begin() + this->count_, this->Begin() + n, T());
      this->count_ = n;
    } else {
      this->count_ = n;
      int32_t capacity = ScalarCapacityFor(n);
      int64_t idle =
          static_cast<int64_t>(this->capacity_ - capacity) * static_cast<int64_t>(sizeof(T));
      if (idle > 8191) {
        this->SetFront(0);
        T* values = static_cast<T*>(TryRealloc(this->slots_, capacity * sizeof(T)));
        if (values != nullptr) {
          this->slots_ = values;
          this->capacity_ = capacity;
        }
      }
    }
    return true;
  }

 private:
  // Reallocates the array for n values: to the rule's capacity, or failing
  // that to exactly n; the values keep their slots.
  bool Grow(int32_t n) {
    int32_t capacity = ScalarCapacityFor(n);
    T* values = static_cast<T*>(TryRealloc(this->slots_, capacity * sizeof(T)));
    if (values == nullptr) {
      capacity = n;
      values = static_cast<T*>(TryRealloc(this->slots_, capacity * sizeof(T)));
    }
    if (values == nullptr) return false;
    this->slots_ = values;
    this->capacity_ = capacity;
    return true;
  }
  // Opens the slot for a new value at index i. An append that finds the
  // back full first leaves an eighth of the free slots in front; an insert
  // at the front that finds no room there leaves a quarter of them (less
  // one).
  T* InsertSlot(int32_t i) {
    this->MustFitOneMore();
    i = this->InsertionIndex(i);
    int32_t count = this->count_;
    if (count == this->capacity_ && !Grow(count + 1)) {
      RaiseAllocationFailure(static_cast<size_t>(count + 1) * sizeof(T));
    }
    int32_t free = this->capacity_ - count;
    bool backFull = this->front_ + count == this->capacity_;
    if (i == count && backFull) {
      this->SetFront(free / 8);
    } else if (i == 0 && this->front_ == 0) {
      this->SetFront((free - 1) / 4);
    }
    this->OpenSlot(i);
    return this->Begin() + i;
  }
};

// Records in an array of exactly their count, made with new[]: every
// change of the count builds a new array and moves the records across.
template <typename T>
class InlineVector : public VectorBase<T, T> {
 public:
  InlineVector() = default;
  InlineVector(const InlineVector& other) : InlineVector() { this->Assign(other); }
  InlineVector& operator=(const InlineVector& other) = default;
  ~InlineVector() override { Clear(); }

  T* InsertNew(int32_t i, const T* value) override {
    this->MustFitOneMore();
    i = this->InsertionIndex(i);
    T copy = value != nullptr ? *value : T();
    T* records = new T[this->count_ + 1];
    std::move(this->Begin(), this->Begin() + i, records);
    records[i] = std::move(copy);
    std::move(this->Begin() + i, this->Begin() + this->count_, records + i + 1);
    Replace(records, this->count_ + 1);
    return records + i;
  }
  bool RemoveRange(int32_t i, int32_t j) override {
    if (!this->Clamp(i, j)) return false;
    int32_t n = this->count_ - (j - i + 1);
    T* records = n > 0 ? new T[n] : nullptr;
    std::move(this->Begin(), this->Begin() + i, records);
    std::move(this->Begin() + j + 1, this->Begin() + this->count_, records + i);
    Replace(records, n);
    return true;
  }
  void Clear() override { Replace(nullptr, 0); }
  bool Resize(int32_t n) override {
    if (n <= 0) {
      Clear();
    } else if (n != this->count_) {
      T* records = new T[n];
      std::move(this->Begin(), this->Begin() + std::min(n, this->count_), records);
      Replace(records, n);
    }
    return true;
  }
  // Takes over other's array (the records keep their addresses); other
  // becomes empty.
  void Take(InlineVector& other) {
    if (&other == this) return;
    Clear();
    this->slots_ = other.slots_;
    this->count_ = other.count_;
    this->capacity_ = other.capacity_;
    other.ResetFields();
  }

 private:
  // Destroys the old array record by record, last first, and puts records
  // in its place.
  void Replace(T* records, int32_t n) {
    delete[] this->slots_;
    this->slots_ = records;
    this->count_ = n;
    this->capacity_ = n;
  }
};

#endif  // KESTRIL_CORE_VECTOR_H_
