/*
 * Kernel management user library: the three calls user space uses to reach a
 * kernel module's management callbacks, and the types they take.
 *
 * This is the project's own stand-in for the platform library.  On a real
 * host the calls reach the kernel; here they reach the simulated driver,
 * either in the same process (a backend installed by the caller) or through
 * the simulator daemon's Unix socket (see vmk_mgmt_backend.h).
 */
#ifndef VMKAPI_MGMT_USER_H
#define VMKAPI_MGMT_USER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t vmk_uint64;
typedef uint32_t vmk_uint32;
typedef int32_t vmk_int32;
typedef uint8_t vmk_Bool;
typedef int vmk_ReturnStatus;

/* VMware statuses returned by the calls. */
#define VMK_OK 0
#define VMK_FAILURE 0x0BAD0001
#define VMK_NOT_FOUND 0x0BAD0002
#define VMK_BAD_PARAM 0x0BAD0004
#define VMK_NO_CONNECTION 0x0BAD0005
#define VMK_NOT_SUPPORTED 0x0BAD0006
#define VMK_INVALID_MEMMAP 0x0BAD0013

#define VMK_MISC_NAME_MAX 32
typedef struct vmk_Name {
    char string[VMK_MISC_NAME_MAX];
} vmk_Name;

/* Doubly linked list links, embedded in the records that live on a list. */
typedef struct vmk_ListLinks {
    struct vmk_ListLinks *prevPtr;
    struct vmk_ListLinks *nextPtr;
} vmk_ListLinks;

#define VMK_MGMT_MAX_CALLBACK_PARMS 4
#define VMK_MGMT_RESERVED_CALLBACKS 15
#define VMK_MGMT_NO_INSTANCE_ID ((vmk_uint64)0)

typedef enum {
    VMK_MGMT_CALLBACK_USER = 0,
    VMK_MGMT_CALLBACK_KERNEL = 1
} vmk_MgmtCallbackLocation;

typedef enum {
    VMK_MGMT_PARMTYPE_IN = 0,
    VMK_MGMT_PARMTYPE_OUT = 1,
    VMK_MGMT_PARMTYPE_INOUT = 2
} vmk_MgmtParmType;

typedef struct vmk_MgmtCallbackInfo {
    vmk_MgmtCallbackLocation location;
    void *callback;
    vmk_Bool synchronous;
    vmk_uint32 numParms;
    vmk_uint32 parmSizes[VMK_MGMT_MAX_CALLBACK_PARMS];
    vmk_MgmtParmType parmTypes[VMK_MGMT_MAX_CALLBACK_PARMS];
    vmk_uint64 callbackId;
} vmk_MgmtCallbackInfo;

typedef struct vmk_MgmtApiSignature {
    vmk_uint32 version;
    vmk_Name name;
    vmk_Name vendor;
    int numCallbacks;
    vmk_MgmtCallbackInfo *callbacks;
} vmk_MgmtApiSignature;

/* Opaque session with one registered signature. */
typedef struct vmk_MgmtUserHandleInt *vmk_MgmtUserHandle;

/* Registers a signature; 0 on success, else a non-zero refusal. */
int vmk_MgmtUserInit(vmk_MgmtApiSignature *signature, vmk_uint64 cookie,
                     vmk_MgmtUserHandle *handle);

/* Invokes one synchronous kernel callback.  The record given as the first
 * variadic argument is passed in and back out with exactly the parmSizes[0]
 * bytes of the callback's signature entry. */
vmk_ReturnStatus vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle,
                                               vmk_uint64 instanceId,
                                               vmk_uint64 callbackId,
                                               vmk_uint32 numParams, ...);

#define vmk_MgmtUserCallbackInvoke(handle, instanceId, callbackId, ...) \
    vmk_MgmtUserCallbackInvokeInt((handle), (instanceId), (callbackId), 1, __VA_ARGS__)

/* Ends the session. */
int vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle);

#ifdef __cplusplus
}
#endif

#endif
