# elaborazioni_not_run(<test> <reason>): a test that this build leaves out
# for lack of a tool says so at configure, in one form that CI collects.
function(elaborazioni_not_run test reason)
  message(STATUS "Not run: ${test} (${reason})")
endfunction()
