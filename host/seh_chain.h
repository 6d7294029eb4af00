/* The calling thread's chain of frame-based exception handlers (fs:[0] on 32-bit Windows),
   for the stand-in host's parts that link handler records of their own, as code built with
   __try or with MSVC's C++ exceptions does. GCC has no __try: records are linked by hand. */
#ifndef QVHOST_SEH_CHAIN_H
#define QVHOST_SEH_CHAIN_H

#include <setjmp.h>
#include <windows.h>

/* What MSVC's throw raises, and the first of its three parameters. */
#define SEH_MSVC_EXCEPTION 0xE06D7363u
#define SEH_MSVC_MAGIC 0x19930520u

static inline EXCEPTION_REGISTRATION_RECORD* sehChainHead(void) {
  EXCEPTION_REGISTRATION_RECORD* head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

/* `record` must lie in the frame it guards, and be unlinked before that frame returns. */
static inline void sehLink(EXCEPTION_REGISTRATION_RECORD* record, PEXCEPTION_ROUTINE handler) {
  record->Next = sehChainHead();
  record->Handler = handler;
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(record) : "memory");
}

static inline void sehUnlink(EXCEPTION_REGISTRATION_RECORD* record) {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(record->Next) : "memory");
}

/* Runs the unwind handlers of every record above `record`, which is left at the head.
   RtlUnwind is not trusted to keep ebx, esi and edi. */
static inline void sehUnwindTo(EXCEPTION_REGISTRATION_RECORD* record, EXCEPTION_RECORD* exception) {
  void* target = record;
  EXCEPTION_RECORD* why = exception;
  VOID(NTAPI * unwind)(PVOID, PVOID, PEXCEPTION_RECORD, PVOID) = RtlUnwind;
  __asm__ __volatile__(
      "pushl $0\n\t"
      "pushl %1\n\t"
      "pushl $0\n\t"
      "pushl %0\n\t"
      "call *%2"
      : "+a"(target), "+c"(why), "+d"(unwind)
      :
      : "ebx", "esi", "edi", "memory", "cc");
}

/* Raises what MSVC's `throw` raises, with `object` as the thrown object. */
static inline void sehThrow(void* object) {
  ULONG_PTR parameters[3];
  parameters[0] = SEH_MSVC_MAGIC;
  parameters[1] = (ULONG_PTR)object;
  parameters[2] = 0;
  RaiseException(SEH_MSVC_EXCEPTION, EXCEPTION_NONCONTINUABLE, 3, parameters);
}

/* A catch of one thrown object: linked, then setjmp(resume); a throw of `object` comes back
   there with the records above unwound and this one still linked. */
typedef struct SehCatch {
  EXCEPTION_REGISTRATION_RECORD record; /* first: its address is the frame's */
  void* object;
  jmp_buf resume;
} SehCatch;

static inline EXCEPTION_DISPOSITION NTAPI sehCatchHandler(EXCEPTION_RECORD* exception, PVOID frame,
                                                          CONTEXT* context, PVOID dispatcher) {
  SehCatch* self = (SehCatch*)frame;
  (void)context;
  (void)dispatcher;
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 ||
      exception->ExceptionCode != SEH_MSVC_EXCEPTION || exception->NumberParameters != 3 ||
      exception->ExceptionInformation[0] != SEH_MSVC_MAGIC ||
      exception->ExceptionInformation[1] != (ULONG_PTR)self->object) {
    return ExceptionContinueSearch;
  }
  sehUnwindTo(&self->record, exception);
  longjmp(self->resume, 1);
}

static inline void sehCatchLink(SehCatch* frame, void* object) {
  frame->object = object;
  sehLink(&frame->record, sehCatchHandler);
}

#endif
