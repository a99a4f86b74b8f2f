// What the operation dialogs share: the record of the current partition,
// the flags of an engine call from the preferences, and a record's label
// as the program shows it.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

#include "engine/core/resultcodes.h"

struct PARTITION_INFO;
class ENGINE_REQUEST;
class QWidget;

// Flags of the engine calls: bit 0 bad-sector checking on for the disk,
// bit 1 OS/2 extended-attribute errors not ignored.
enum : uint32_t {
    OPERATION_TEST_SECTORS = 0x01,
    OPERATION_EA_ERRORS = 0x02,
};

// The record of the current partition of the current disk, null when none.
PARTITION_INFO* CurrentRecord();
// The flags for an operation on a disk (its number from 1).
uint32_t OperationFlags(int disk);
// The disk number (from 1) of a record.
int DiskNumberOf(const PARTITION_INFO* pi);
// The record's volume label.
QString RecordLabel(const PARTITION_INFO* pi);
// A text of the program's character set (ISO 8859-1) for the engine.
QByteArray EngineText(const QString& text);

// The engine call of an operation dialog with its progress window: the
// window of the operation type (for the partition, when given) is made and
// attached to the callback object, the state set to starting, and the call
// run through the request. The caller ends with FinishOperation.
RC RunWithProgress(ENGINE_REQUEST& request, QWidget* dialog, uint8_t type, const PARTITION_INFO* pi,
                   const std::function<RC()>& call);
