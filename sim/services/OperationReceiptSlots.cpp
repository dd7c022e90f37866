#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_OperationReceipt kOperationReceiptTable = {
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, reserved0, 0),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, Destroy, 1),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, DestroyMany, 2),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, Flush, 3),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, reserved4, 4),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, reserved5, 5),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, reserved6, 6),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, reserved7, 7),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, GetValueAsUInt64, 8),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, GetValueAsUInt32, 9),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, GetValueAsUInt16, 10),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, GetValueAsUInt8, 11),
    VESKSIM_STUB(VESK_SERVICE_OPERATIONRECEIPT, Service_OperationReceipt, GetValueAsRawBytes, 12),
};

}  // namespace vesksim
