/* Core, offered to every layer: the host-wide System V semaphores used as
 * locks (value 1 free, 0 taken). */
#ifndef VT_SEM_H
#define VT_SEM_H

#define VT_DB_SEMKEY 829     /* 0x33D: shared database */
#define VT_FLASH_SEMKEY 980  /* 0x3D4: flash transfers */
#define VT_DBG_SEMKEY 819    /* 0x333: debug log */

extern int api_dbupdate_sem_id;
extern int api_flash_sem_id;
extern int api_dbg_sem_id;

int vtfcapi_sem_get(int key);
int vtfcapi_sem_del(int id);
int vtfcapi_sem_wait(int id);
int vtfcapi_sem_signal(int id);

#define APIDB_LOCK() vtfcapi_sem_wait(api_dbupdate_sem_id)
#define APIDB_UNLOCK() vtfcapi_sem_signal(api_dbupdate_sem_id)
#define API_FLASH_LOCK() vtfcapi_sem_wait(api_flash_sem_id)
#define API_FLASH_UNLOCK() vtfcapi_sem_signal(api_flash_sem_id)
#define API_DBG_LOCK() do { if (api_dbg_sem_id != -1) vtfcapi_sem_wait(api_dbg_sem_id); } while (0)
#define API_DBG_UNLOCK() do { if (api_dbg_sem_id != -1) vtfcapi_sem_signal(api_dbg_sem_id); } while (0)
#define API_THREAD_LOCK() API_DBG_LOCK()
#define API_THREAD_UNLOCK() API_DBG_UNLOCK()

#endif
