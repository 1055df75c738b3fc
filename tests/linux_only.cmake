# Test files kept out of the Windows build: they make their fixtures with
# POSIX calls that have no Windows counterpart (FIFOs, sockets and device
# files, permission bits and owners, extended attributes, mounts, fork,
# signals, other user ids) or check Linux-only behaviour. The README
# ("Windows: tests under Wine") gives each file's reason.
set(VELLUM_LINUX_ONLY_TEST_FILES
  app/json_lines_test            # reads and writes raw pipe descriptors (pipe2)
  app/owner_test                 # the lock file's permission bits, a Unix socket in a folder by path
  app/scheduler_test             # switches the local zone by POSIX TZ strings; Windows reads its zone from the system
  app/autostart_test             # the XDG autostart entry and HOME-based folders
  backup/applier_test            # permission bits, FIFOs, truncate(2)
  backup/kept_metadata_test      # extended attributes (setxattr)
  backup/path_safety_test        # FIFOs as unsupported sources
  backup/plan_test               # permission bits, utimensat(2) with nanoseconds
  backup/restore_test            # permission bits and modes of restored files
  backup/scanner_test            # FIFOs, Unix sockets, permission bits
  backup/staged_copy_test        # permission bits, FIFOs, truncate(2) in the copy fault hook
  backup/target_disk_test        # device numbers of mounts, FIFOs, the effective user id
  backup/verify_test             # truncate(2), utimensat(2)
  backup/version_room_test       # tmpfs mounts to fill a disk
  platform/file_copy_test        # raw descriptors of the Linux copy paths
  platform/process_test          # fork and exec of this executable
  store/run_log_test             # FIFOs in the logs folder
  integration/faithful_copy_test # owners, ACLs, extended attributes, mounts
  integration/target_disk_test   # loop and tmpfs mounts
)
list(JOIN VELLUM_LINUX_ONLY_TEST_FILES "|" VELLUM_LINUX_ONLY_TESTS)
set(VELLUM_LINUX_ONLY_TESTS "(${VELLUM_LINUX_ONLY_TESTS})\\.cpp$")
