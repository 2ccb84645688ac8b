/*
 * Each annotation name maps onto one clang attribute through PELLAR_THREAD_ANNOTATION: under clang
 * it becomes __attribute__((x)), and under any other compiler the same name expands to nothing, so
 * annotated code builds unchanged everywhere and is checked only where clang compiles it.
 */
#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis reads these attributes
// (-Wthread-safety); other compilers ignore them. As in LevelDB's port/thread_annotations.h:
//
//   thread::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);
//   void Bump() REQUIRES(mutex_);

#if defined(__clang__)
#define PELLAR_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Empty expansion: the attribute text disappears, so a misspelt argument inside an annotation goes
// unnoticed by non-clang builds.
#define PELLAR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PELLAR_THREAD_ANNOTATION(capability(x))
// scoped_lockable marks an RAII type whose constructor acquires and destructor releases, as
// MutexLock and ReaderLock in mutex.h do.
#define SCOPED_CAPABILITY PELLAR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PELLAR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) PELLAR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PELLAR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PELLAR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PELLAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PELLAR_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) PELLAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) PELLAR_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) PELLAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) PELLAR_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) PELLAR_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PELLAR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) PELLAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELLAR_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) PELLAR_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) PELLAR_THREAD_ANNOTATION(lock_returned(x))
// Turns the checking off for the whole function it marks, so locking inside it is taken on trust.
#define NO_THREAD_SAFETY_ANALYSIS PELLAR_THREAD_ANNOTATION(no_thread_safety_analysis)
