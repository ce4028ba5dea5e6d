#pragma once

namespace Dov::Ziruvorozo::Terminal::ForkLocks {

// The process-wide locks of the card library, in the order the code nests
// them, outermost first. A child of fork() has only the thread that forked:
// a lock another thread held at that moment would stay held in the child for
// good, so each of these is taken before the fork, in this order, and
// released after it on both sides. The log back end's own locks
// (Terminal/LogKit) are taken after all of these.
enum class Rank {
    CardProfiles, // the profiles' registration, which fills the card registry
    CardRegistry,
    LogManager,   // loggers are made and their files opened under it
    LoggerLists,  // the retained and the unmanaged loggers
    Settings,     // the shared parse of the configuration file
    LogFiles,     // each log file's record, then the list of records
    Count
};

// Has `take` run before every fork() of the process and `release` after it,
// in the parent and in the child; in the child `renew` instead, when given:
// a recursive mutex cannot be unlocked there (its owner was a thread of the
// parent), so it is made anew, its state whole as the fork found it. One pair per rank, kept for the life of the
// process. Set it before the lock can first be held (a static initialiser or
// the owner's constructor); it takes no lock itself. Neither function may
// wait for anything but the locks of its rank: a lock held across a card
// command has no place here.
void Guard(Rank rank, void (*take)(), void (*release)(), void (*renew)() = nullptr);

// Has `run` run in the child of every fork() of the process, before fork()
// returns there, once the lock of every rank above is released (or renewed)
// in the child and the log back end's locks are free again; a handler given
// to pthread_atfork instead would run before or after that depending on
// which static initialiser the linker put first. A handler may therefore log
// and look up the card registry, but use nothing those locks do not cover:
// a lock of a library the card library calls into may have been held at the
// fork by a thread the child does not have, and stays held there for good.
// So no settings (SettingsFile digests the file with OpenSSL), no other
// cryptography and no card (PC/SC); nor may it wait for another thread, as
// the child has only the one that forked. Handlers run in the order they
// were given, each for the life of the process (or of the module that holds
// this library). Callable from a static initialiser, even one that runs
// before this library's own; it takes no lock. There is room for
// ChildHandlers of them: false when `run` found none, and the caller then
// leaves its state behind some other way.
constexpr int ChildHandlers = 4;
bool InChild(void (*run)());

} // namespace Dov::Ziruvorozo::Terminal::ForkLocks
