# Test files kept out of the Windows build: they make their fixtures with
# POSIX calls that have no Windows counterpart (FIFOs, sockets and device
# files, permission bits and owners, extended attributes, mounts, fork,
# signals, other user ids) or check Linux-only behaviour. docs/windows.md
# ("Tests under Wine") gives each file's reason.
set(VELLUM_LINUX_ONLY_TEST_FILES
  app/autostart_test             # the XDG autostart entry and HOME-based folders
  app/run_priority_test          # nice values and I/O classes read back as Linux reports them
  platform/file_copy_test        # raw descriptors of the Linux copy paths
  platform/process_test          # fork and exec of this executable
  platform/program_test          # POSIX shells, signals and process groups
  integration/faithful_copy_test # owners, ACLs, extended attributes, mounts
  integration/target_disk_test   # loop and tmpfs mounts
  backup/copy/symlink_test       # symbolic links are kept as links on Linux only
  store/page_types_test          # reads the page's sources from the build machine's tree
  app/page_commands_test         # the same
  integration/serve_test         # serve is not part of the Windows build; raw BSD sockets
)
list(JOIN VELLUM_LINUX_ONLY_TEST_FILES "|" VELLUM_LINUX_ONLY_TESTS)
set(VELLUM_LINUX_ONLY_TESTS "(${VELLUM_LINUX_ONLY_TESTS})\\.cpp$")
