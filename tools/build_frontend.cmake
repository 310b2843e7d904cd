# Builds the front-end's static export (FRONTEND_DIR/out) and touches STAMP.
#   cmake -DFRONTEND_DIR=... -DHOSTED_URL=... -DHOSTED_ANON_KEY=... -DSTAMP=... -P build_frontend.cmake

if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/next")
  message(FATAL_ERROR
    "The front-end's packages are not installed (${FRONTEND_DIR}/node_modules): run scripts/install-deps, "
    "which runs `npm ci` there, and build again.")
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm is not on the PATH; the front-end cannot be built.")
endif()

set(ENV{NEXT_TELEMETRY_DISABLED} 1)
# The front-end's client of the hosted service reads its address from here.
set(ENV{MORVANE_HOSTED_URL} "${HOSTED_URL}")
set(ENV{NEXT_PUBLIC_HOSTED_ANON_KEY} "${HOSTED_ANON_KEY}")
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Building the front-end failed (npm run build: ${result}).")
endif()
file(TOUCH "${STAMP}")
