// Database: the key cursors, searches and steps in key order.
#include "storage/Database.h"
#include "storage/DatabaseReadScope.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

// The read locks are taken through the caller's scope, so they last until the caller returns, not
// just until this lookup ends. index may be used only after kRdmOk.
int Database::KeyOf(int32_t field, ReadScope* scope, int32_t* index) {
  if (error_) return kRdmIoError;
  if (!schema_.Key(field, index)) return kRdmBadField;
  return scope->Key(*index);
}

// A record that is gone, or an address that leads to no valid one, is an answer here and not an
// error: the result is kRdmOk with live false. A slot now holding another record type counts as
// gone too. Other failures are passed on and end the walk.
int Database::EntryLive(uint32_t addr, uint16_t record, bool* live) {
  SlotInfo info;
  DataFile* df;
  int st = LiveRecord(addr, &info, &df);
  *live = st == kRdmOk && info.type == record;
  return st == kRdmNotFound || st == kRdmBadFile ? kRdmOk : st;
}

// After a tree call that left cursor index on an entry (st kRdmOk): entries
// whose record is gone (a data file truncated under shared key files) are
// passed over in the direction of the walk.
int Database::SettleOnEntry(int32_t index, int st, int dir) {
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  const SchemaKey& key = schema_.keys[static_cast<size_t>(index)];
  BTree& tree = *trees_[static_cast<size_t>(index)];
  std::vector<uint8_t>& next = step_keys_[0];
  next.resize(key.length);
  while (st == kRdmOk) {
    bool live;
    if (int bad = EntryLive(c.addr, key.record, &live)) return bad;
    if (live) {
      current_ = c.addr;
      c.state = KeyCursor::kOn;
      return kRdmOk;
    }
    uint32_t a;
    // The step starts from key and address together, so entries with equal keys are visited one by
    // one. The result goes to a separate buffer because the cursor's key is still the input.
    st = dir > 0 ? tree.Next(c.key.data(), c.addr, next.data(), &a, &c.hint)
                 : tree.Prev(c.key.data(), c.addr, next.data(), &a, &c.hint);
    if (st == kRdmOk) {
      c.key = next;
      c.addr = a;
    }
  }
  // Running off an end leaves current_ as it was and notes the side. With keys 10 and 20, KeyNext
  // from 20 gives kRdmNotFound, as does another, and KeyPrev then returns to 20.
  if (st == kRdmNotFound) c.state = dir > 0 ? KeyCursor::kPastEnd : KeyCursor::kBeforeStart;
  return st;
}

int Database::KeyFind(int32_t field, const uint8_t* value) {
  ReadScope scope(this);
  int32_t index;
  int st = KeyOf(field, &scope, &index);
  if (st != kRdmOk) return st;
  if (!value) return kRdmBadArgument;
  ++ctx_->stats.key_searches;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  const SchemaKey& key = schema_.keys[static_cast<size_t>(index)];
  std::vector<uint8_t>& found = step_keys_[0];
  found.resize(key.length);
  uint32_t a;
  // Address 0 places the search ahead of the equal entries, so among duplicates the first one is
  // met first.
  st = trees_[static_cast<size_t>(index)]->Seek(value, 0, found.data(), &a, &c.hint);
  // Skip entries of vanished records among the equal ones.
  while (st == kRdmOk && orders_[static_cast<size_t>(index)]->Compare(found.data(), value) == 0) {
    bool live;
    if (int bad = EntryLive(a, key.record, &live)) return bad;
    if (live) {
      c.state = KeyCursor::kOn;
      c.key = found;
      c.addr = a;
      current_ = a;
      return kRdmOk;
    }
    // Next writes into found, so the key it starts from has to be a copy.
    std::vector<uint8_t>& k = step_keys_[1];
    k = found;
    st = trees_[static_cast<size_t>(index)]->Next(k.data(), a, found.data(), &a, &c.hint);
  }
  if (st != kRdmOk && st != kRdmNotFound) return st;
  // Not found: the cursor stands in the gap before the first greater entry.
  c.state = KeyCursor::kGap;
  // With keys 10, 20 and 30, a search for 25 leaves 25 here: KeyNext then gives 30 and KeyPrev 20.
  c.key.assign(value, value + key.length);
  c.addr = 0;
  c.hint = {};
  return kRdmNotFound;
}

int Database::KeyFirst(int32_t field) { return KeyEnd(field, +1); }

int Database::KeyLast(int32_t field) { return KeyEnd(field, -1); }

int Database::KeyNext(int32_t field) { return KeyStep(field, +1); }

int Database::KeyPrev(int32_t field) { return KeyStep(field, -1); }

// dir points inward from the end chosen: +1 starts at the first entry, -1 at the last, and dead
// entries there are passed over the same way. An empty tree leaves the cursor past that walk's far
// end.
int Database::KeyEnd(int32_t field, int dir) {
  ReadScope scope(this);
  int32_t index;
  int st = KeyOf(field, &scope, &index);
  if (st != kRdmOk) return st;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  BTree& tree = *trees_[static_cast<size_t>(index)];
  c.key.resize(schema_.keys[static_cast<size_t>(index)].length);
  st = dir > 0 ? tree.First(c.key.data(), &c.addr, &c.hint) : tree.Last(c.key.data(), &c.addr, &c.hint);
  return SettleOnEntry(index, st, dir);
}

int Database::KeyStep(int32_t field, int dir) {
  ReadScope scope(this);
  int32_t index;
  // KeyEnd, called below, opens a scope of its own, but finds these files already locked and
  // leaves their release to this one.
  if (int st = KeyOf(field, &scope, &index)) return st;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  BTree& tree = *trees_[static_cast<size_t>(index)];
  std::vector<uint8_t>& out = step_keys_[0];
  out.resize(schema_.keys[static_cast<size_t>(index)].length);
  uint32_t a = 0;
  int st;
  switch (c.state) {
    case KeyCursor::kNone:
      return KeyEnd(field, dir);
    case KeyCursor::kPastEnd:
      return dir > 0 ? kRdmNotFound : KeyEnd(field, dir);
    case KeyCursor::kBeforeStart:
      return dir < 0 ? kRdmNotFound : KeyEnd(field, dir);
    case KeyCursor::kGap:
      // Nothing stands at the gap itself, so going forward takes the first entry at or after the
      // searched value, and going back the last one before it.
      st = dir > 0 ? tree.Seek(c.key.data(), c.addr, out.data(), &a, &c.hint)
                   : tree.Prev(c.key.data(), c.addr, out.data(), &a, &c.hint);
      break;
    case KeyCursor::kOn:
    default:
      st = dir > 0 ? tree.Next(c.key.data(), c.addr, out.data(), &a, &c.hint)
                   : tree.Prev(c.key.data(), c.addr, out.data(), &a, &c.hint);
      break;
  }
  // The cursor must take the entry before SettleOnEntry runs, which tests c.addr and reuses the
  // same step buffer.
  if (st == kRdmOk) {
    c.key = out;
    c.addr = a;
  }
  return SettleOnEntry(index, st, dir);
}

}  // namespace qel::storage
