// The saved-port list: the ports the user has set up, kept in an INI file private to the library.
//
// File layout: section "Main", key "PortCount" (decimal; absent or negative reads as 0); one section
// per entry, "Entry000", "Entry001", ..., with the keys PortType, PortName, ReadTimeout,
// WriteTimeout, PortHander, PortPath, PortInfo, DeviceName, SerialMemorySwitch, SerialSpeed,
// SerialParity, SerialDataLength, SerialFlowControl, USBIFType, USBClass, IFName, IFVersion,
// IFSoftVer, IFSerialNum, IFExtra, PRSVersion, DeviceType in this order. Integers are written in
// decimal, texts as UTF-8 as they are; BtAddress is never stored. Reading an entry gives -1 for an
// absent integer and an empty text for an absent one, cuts texts to 259 units, and puts the raw text
// of "PortType" into PortTypeName; an entry is never rejected.
//
// Which entries exist: the list holds the entries Entry000, Entry001, ... up to the first index whose
// section is missing, and no more than PortCount of them nor kMaxPorts. So a damaged PortCount larger
// than the entries present counts only the entries that are there, and a missing section ends the
// list (sections after the gap stay in the file until the list grows over them). Other sections and keys are kept as they
// are; an entry that moves up in the list takes its unknown keys along.
//
// Every operation reads the file as it is at the moment of the call; there is no cache. Changes are
// made in memory and written back in one atomic replace of the file, under an exclusive advisory lock
// on "<file>.lock" beside it (reads take it shared), so concurrent users in other threads or
// processes never see or leave a half-changed list.
//
// An unusable file: when the file's folder cannot be created, or the file exists but cannot be read
// (not a regular file, unreadable, or larger than the INI reader's limit), the list reads as empty and
// is never written: getSavedPorts gives count 0, findSavedPort -1, getSavedPort, updateSavedPort and
// addSavedPort PL_ERR_FAILURE, removeSavedPort PL_ERR_NOT_SAVED. When the lock cannot be taken, reads
// go ahead without it (the atomic replace keeps them consistent) and changes give PL_ERR_FAILURE; a
// write that fails leaves the old file in place and gives PL_ERR_FAILURE.
//
// Names compare ignoring ASCII case only. Records passed in are never changed: what an operation adds
// to a record (a USB number, USB identity) goes into the stored entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "comm/public/port_record.h"
#include "comm/public/portlink_result.h"

namespace qvr::comm {

/* Holds only the file's path, so any thread may use one object at any time. */
class SavedPortList {
public:
    /* Most entries the list holds; it bounds what a damaged PortCount can make callers allocate. */
    static constexpr std::int32_t kMaxPorts = 1000;

    explicit SavedPortList(std::filesystem::path file);

    /* All-users data folder, "KAVEL", the name of the running program's folder, "PortLink.ini".
     * Empty when the program folder cannot be found, which makes the list unusable. */
    static std::filesystem::path defaultPath();

    const std::filesystem::path &file() const { return file_; }

    /* *count := number of entries; the first min(count, capacity) entries are read into out. The
     * count may exceed the capacity: the caller then grows its array and asks again.
     * PL_OK, or PL_ERR_ARGUMENT for a null count. */
    std::uint32_t getSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) const;

    /* Reads entry index into out. PL_ERR_FAILURE when index is not below the count (or negative),
     * PL_ERR_ARGUMENT for a null out. */
    std::uint32_t getSavedPort(std::int32_t index, PortRecord *out) const;

    /* Index of the first entry that is the same port as the record, or -1. The same port: equal
     * PortType and
     *  - USB: the entry's PortName is not empty and its DeviceName and PortName equal the record's;
     *    or else the entry's PortHander is 1 and its PortPath is not empty and equals the record's;
     *  - other types: the entry's PortName is not empty and equals the record's. */
    std::int32_t findSavedPort(const PortRecord &record) const;

    /* Writes the record to entry index (PL_ERR_FAILURE when index is not below the count). A USB
     * record keeps the PortName stored in that entry when findSavedPort finds it there; otherwise it
     * gets a new USB number: the lowest "%03d" (from 1) that no USB entry with an empty DeviceName
     * carries as its PortName. */
    std::uint32_t updateSavedPort(std::int32_t index, const PortRecord &record);

    /* Runs the refresh; a direct USB record (PortHander 0) takes PortInfo and USBClass from the element
     * of a non-empty usbPorts whose 1-based position "%03d" equals its PortName, and usbPorts is then
     * emptied. The record then overwrites the entry findSavedPort finds, or is appended.
     * PL_OK; PL_ERR_FAILURE when the list is unusable, full (kMaxPorts) or cannot be written. */
    std::uint32_t addSavedPort(const PortRecord &record, std::vector<PortRecord> &usbPorts);

    /* Runs the refresh, then deletes the entry findSavedPort finds: the entries after it move up by
     * one and the last section is removed. PL_OK, PL_ERR_NOT_SAVED when not found, PL_ERR_FAILURE when
     * the list cannot be written. */
    std::uint32_t removeSavedPort(const PortRecord &record);

    /* Deletes every entry handled by a port service (PortHander 1): no port service is available to
     * this library. The entries after a deleted one move up and keep their contents. The file is
     * rewritten only when something was deleted. PL_OK, or PL_ERR_FAILURE when that write fails. */
    std::uint32_t refresh();

private:
    std::filesystem::path file_;
};

} // namespace qvr::comm
