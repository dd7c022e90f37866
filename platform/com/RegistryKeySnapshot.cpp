/*
 * Copies a registry key with its whole subtree into memory and later writes that copy back.
 * Capture fills the tree through the recursive Read and keeps the root, path and view, with which
 * Restore finds the key again. Restore first compares the present key with the copy through
 * StillAsCaptured and, unless they match, empties the key and rebuilds it with the recursive
 * Write. A successful Capture has to come before Restore, since location and contents both come
 * from it.
 */
#include "platform/com/RegistryKeySnapshot.h"

#include <algorithm>

#include "platform/com/RegistryKey.h"

namespace exdivesk::com {

LSTATUS RegistryKeySnapshot::Capture(HKEY root, std::wstring path, REGSAM view) {
  RegistryKey key;
  const LSTATUS opened = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Put());
  if (opened != ERROR_SUCCESS) {
    return opened;
  }
  // Read into a local tree, so that a failure halfway leaves the members of an earlier capture
  // unchanged.
  Tree tree;
  const LSTATUS read = Read(key.Get(), view, tree);
  if (read != ERROR_SUCCESS) {
    return read;
  }
  root_ = root;
  path_ = std::move(path);
  view_ = view;
  tree_ = std::move(tree);
  return ERROR_SUCCESS;
}

bool RegistryKeySnapshot::StillAsCaptured() const {
  RegistryKey key;
  if (RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ | view_, key.Put()) != ERROR_SUCCESS) {
    return false;
  }
  // The vectors compare in enumeration order, so the same values listed in another order count as
  // a change.
  Tree now;
  return Read(key.Get(), view_, now) == ERROR_SUCCESS && now == tree_;
}

HRESULT RegistryKeySnapshot::Restore() const noexcept {
  try {
    if (StillAsCaptured()) {
      return S_OK;
    }
  } catch (...) {
    // Out of memory for the comparison: written back as if it had changed.
  }
  RegistryKey key;
  // Opens the key when it exists and creates it when it was removed, in the view it was captured
  // from.
  LSTATUS status = RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS | view_, nullptr, key.Put(), nullptr);
  if (status == ERROR_SUCCESS) {
    // Empties the key of every value and subkey, so that only the captured ones are there.
    status = RegDeleteTreeW(key.Get(), nullptr);
  }
  if (status == ERROR_SUCCESS) {
    status = Write(key.Get(), view_, tree_);
  }
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

LSTATUS RegistryKeySnapshot::Read(HKEY key, REGSAM view, Tree& tree) {
  DWORD subkeys = 0;
  DWORD longestSubkey = 0;
  DWORD values = 0;
  DWORD longestValueName = 0;
  DWORD largestValue = 0;
  LSTATUS status =
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                       &longestValueName, &largestValue, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  // The reported lengths leave out the terminating zero, hence the + 1: with a longest subkey name
  // of 5 and a longest value name of 12 the buffer holds 13 characters and serves both loops.
  std::vector<wchar_t> name(std::max(longestSubkey, longestValueName) + 1);
  for (DWORD i = 0; i < values; ++i) {
    Value value;
    value.data.resize(largestValue);
    // Capacity going in, actual length coming out. Both are set again for each value, or a short
    // one would shrink the room for the next.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = largestValue;
    status = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &value.type,
                           value.data.empty() ? nullptr : value.data.data(), &size);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    value.name.assign(name.data(), nameLength);
    value.data.resize(size);
    tree.values.push_back(std::move(value));
  }
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    status = RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    std::wstring childName(name.data(), nameLength);
    RegistryKey child;
    status = RegOpenKeyExW(key, childName.c_str(), 0, KEY_READ | view, child.Put());
    if (status != ERROR_SUCCESS) {
      return status;
    }
    Tree childTree;
    status = Read(child.Get(), view, childTree);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    tree.children.emplace_back(std::move(childName), std::move(childTree));
  }
  return ERROR_SUCCESS;
}

LSTATUS RegistryKeySnapshot::Write(HKEY key, REGSAM view, const Tree& tree) noexcept {
  for (const Value& value : tree.values) {
    const LSTATUS status = RegSetValueExW(key, value.name.c_str(), 0, value.type,
                                          value.data.empty() ? nullptr : value.data.data(),
                                          static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS) {
      return status;
    }
  }
  for (const auto& [name, childTree] : tree.children) {
    RegistryKey child;
    LSTATUS status = RegCreateKeyExW(key, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | view, nullptr, child.Put(), nullptr);
    if (status == ERROR_SUCCESS) {
      // The child key must be open before its subtree can be written; the first failure ends the
      // whole walk.
      status = Write(child.Get(), view, childTree);
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace exdivesk::com
