# The suites that the ThreadSanitizer build (make tsan) builds and runs: the
# ones whose code under test owns threads or is called from several.
set(BD_THREAD_SUITES
  tasks_tests       # the task registry, its workers and their progress
  wallets_tests     # the wallet lock and the operations that wait on it
  kolva_tests       # the servant and the fan-out of a call to the 25 servers
  monitor_tests     # the echo monitors and their timer threads
  chatkolva_tests   # the chat fan-out, its agents' threads, their interrupt and resend
  tarnelvaults_tests # the identity coin read by requests while its check and repair threads change it
  p2p_messages_tests # two polls at once; the message commands' fan-out
  task_routes_tests # the task routes and parent: a task started by one request, polled by others
  logger_tests      # the logger and its sinks, written from many threads
  import_e2e_tests  # the import through the real program, its server and task threads
  billing_tests     # two prompts paying at once; the AI fan-out and the coin servers' detect
  # The health check sets its task's units while the watcher reads them; the
  # fix and health routes wait on the wallet's lock on their task threads.
  health_tests
  repair_routes_tests
  # The settling of flights left open, on a thread of its own at start-up,
  # stopped and joined while it waits for a wallet's lock.
  exchange_recovery_tests
  locker_routes_tests # the locker tasks and the busy flag they share
  # Two take-overs of old coin files at once; the payments' fan-out.
  oldqxmigration_tests)
