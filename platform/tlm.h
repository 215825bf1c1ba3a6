// The device platform's image, message and logging interface, as tftpd
// uses it. On the device the maker's libraries provide these functions;
// this folder holds our own stand-in so the upload path builds, runs and
// can be tested end to end on any Linux machine.
//
// Settings of the stand-in (environment):
//   ZELKOVA_FLASH_DIR          where accepted uploads land (default /var/flash):
//                              image.bin or config.bin, and the text file
//                              "messages" with one line per message to the
//                              system manager
//   ZELKOVA_IMAGE_FLASH_SIZE   largest firmware image, bytes (default 8 MiB)
//   ZELKOVA_CONFIG_FLASH_SIZE  largest configuration file, bytes (default 64 KiB)
//   ZELKOVA_IMAGE_TAG_SIZE     size of the tag before an image, bytes (default 256)
#pragma once

extern "C" {

// Logging: levels as the system log's priorities (3 error, 5 notice, 7 debug).
void tlmLog_init(int entity);
void tlmLog_setLevel(int level);
void log_log(int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

// Messages to the system manager.
int tlmMsg_init(int entity, void **msg_handle);

// Image classification, sizing and flashing.
enum { TLM_IFNAME_SIZE = 32 };
int tlmImg_saveIfNameFromSocket(int sock, char *ifname);
int tlmImg_isConfigFileLikely(const char *data);
unsigned tlmImg_getConfigFlashSize(void);
unsigned tlmImg_getImageFlashSize(void);
unsigned tlmImg_getCorvaneImageTagSize(void);
void tlmImg_sendLoadStartingMsg(void *msg_handle, const char *ifname);
int tlmImg_writeImage(char *buf, int len, void *msg_handle);
void tlmImg_sendLoadDoneMsg(void *msg_handle);

}
