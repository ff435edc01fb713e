# How the programs of the 32-bit x86 build run on this 64-bit machine: natively
# where the kernel executes 32-bit programs, else under user-mode emulation
# (qemu-i386). The choice is made once at configure time by running a tiny
# program; TORQ_I386_EMULATE forces the emulated path. ctest and the
# end-to-end tests start every program through the chosen launcher.
option(TORQ_I386_EMULATE "Run the i386 programs under qemu-i386 even where they run natively" OFF)

set(probe_dir ${CMAKE_BINARY_DIR}/i386-probe)
try_compile(probe_built ${probe_dir} ${PROJECT_SOURCE_DIR}/cmake/i386_probe.cpp
            COPY_FILE ${probe_dir}/i386-probe)
if(NOT probe_built)
  message(FATAL_ERROR "The i386 build cannot compile and link a program: install g++-multilib.")
endif()

# The probe is started through a small native launcher using execv: started
# directly, a kernel without 32-bit support would refuse it and the process
# library would run its bytes through /bin/sh as a script.
set(runs_natively FALSE)
if(NOT TORQ_I386_EMULATE)
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${PROJECT_SOURCE_DIR}/cmake/i386_exec.c
                          -o ${probe_dir}/i386-exec
                  RESULT_VARIABLE launcher_result OUTPUT_QUIET ERROR_QUIET)
  if(launcher_result EQUAL 0)
    execute_process(COMMAND ${probe_dir}/i386-exec ${probe_dir}/i386-probe
                    WORKING_DIRECTORY ${probe_dir}
                    RESULT_VARIABLE probe_result OUTPUT_VARIABLE probe_output ERROR_QUIET)
    if(probe_result EQUAL 0 AND probe_output MATCHES "i386-probe-ran 32")
      set(runs_natively TRUE)
    endif()
  endif()
endif()

if(runs_natively)
  set(TORQ_I386_RUNNER_LINE "i386 programs run natively")
  set(TORQ_TOOL_LAUNCHER "")
else()
  find_program(TORQ_QEMU_I386 qemu-i386)
  if(TORQ_QEMU_I386)
    execute_process(COMMAND ${TORQ_QEMU_I386} ${probe_dir}/i386-probe WORKING_DIRECTORY ${probe_dir}
                    RESULT_VARIABLE probe_result
                    OUTPUT_VARIABLE probe_output ERROR_QUIET)
  endif()
  if(NOT TORQ_QEMU_I386 OR NOT probe_result EQUAL 0 OR NOT probe_output MATCHES "i386-probe-ran 32")
    message(FATAL_ERROR
      "The i386 programs can run neither natively (this kernel does not execute 32-bit programs) "
      "nor under emulation (qemu-i386 from Debian's qemu-user is missing or failed). "
      "Install qemu-user, or enable 32-bit execution.")
  endif()
  if(TORQ_I386_EMULATE)
    set(TORQ_I386_RUNNER_LINE "i386 programs run under ${TORQ_QEMU_I386} (forced by TORQ_I386_EMULATE)")
  else()
    set(TORQ_I386_RUNNER_LINE "i386 programs run under ${TORQ_QEMU_I386} (this kernel does not execute them)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORQ_QEMU_I386})
  set(TORQ_TOOL_LAUNCHER ${TORQ_QEMU_I386})
endif()
message(STATUS "${TORQ_I386_RUNNER_LINE}")
file(WRITE ${CMAKE_BINARY_DIR}/i386-runner.txt "${TORQ_I386_RUNNER_LINE}\n")
