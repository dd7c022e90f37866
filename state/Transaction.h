// Makes the processing of one event all-or-nothing: a snapshot of the live record taken before
// the processor changes it, moved forward by Commit and put back by Rollback. Destruction does
// neither: an uncommitted, un-rolled-back transaction leaves the live record as processing left it.
#pragma once

namespace KOLTVESK {

template <typename Record>
class Transaction {
 public:
  explicit Transaction(Record& live) : _snapshot(live), _live(&live) {}
  virtual ~Transaction() = default;

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The point to return to moves forward to the record as it is now.
  virtual void Commit() { _snapshot = *_live; }

  // The live record returns to the last committed point.
  virtual void Rollback() { *_live = _snapshot; }

 private:
  Record _snapshot;
  Record* _live;  // not owned; outlives the transaction
};

}  // namespace KOLTVESK
