// The shared log ring: recent log lines in a System V shared-memory
// segment, written by syslogd and read by logread or any other program
// that follows the same layout and semaphore protocol.
//
// Segment layout (32-bit integers in the machine's byte order):
//   0  data_size  bytes of the data area (segment size - 16)
//   4  first_msg  offset of the oldest message in the data area
//   8  write_pos  offset where the next message starts
//  12  data       NUL-terminated texts one after another, wrapping at the
//                 end; a text that wraps is stored as two pieces
// The ring is empty when first_msg equals write_pos.
#pragma once

#include <cstdint>
#include <sys/sem.h>

#define LOG_RING_KEY 0x414E4547
#define LOG_RING_DEFAULT_SIZE 16384
#define LOG_RING_SEGMENT_MODE 0644  // only syslogd writes the log
#define LOG_RING_SEM_MODE 0666      // readers must be able to count themselves

struct log_ring_header {
	int32_t data_size;
	int32_t first_msg;
	int32_t write_pos;
};

inline char *log_ring_data(log_ring_header *ring)
{
	return (char *)(ring + 1);
}

inline const char *log_ring_data(const log_ring_header *ring)
{
	return (const char *)(ring + 1);
}

// Semaphore 0 counts readers; semaphore 1 is 1 while the writer is inside.
extern struct sembuf log_ring_writer_down[3];  // SMwdn
extern struct sembuf log_ring_writer_up[1];    // SMwup
extern struct sembuf log_ring_reader_down[2];  // SMrdn
extern struct sembuf log_ring_reader_up[1];    // SMrup

// semop that waits through signals and dies with "semop[NAME]" on failure.
void log_ring_semop(int sem_id, struct sembuf *ops, size_t count, const char *name);

// Writer side, used by syslogd only: these are ring_*, while the layout
// and what every reader shares are log_ring_*.
void ring_create(long long segment_size);
void ring_append(const char *text);
void ring_destroy(void);
bool ring_attached(void);

// Pure ring arithmetic, shared by the writer and the unit tests: store one
// NUL-terminated text of length len (plus its NUL) and keep first_msg on the
// start of a complete message. Returns false when the ring was found
// inconsistent (no NUL among the old messages): the new text is then the
// only one kept, and a "Weird!" note goes to standard output.
bool log_ring_store(log_ring_header *ring, const char *text, size_t len);
