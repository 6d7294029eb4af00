-- Windows only: the library entry as the loader calls it, for the reasons it may repeat.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

-- Thread detach is left out: the C runtime's entry answers it after the module's, with TRUE
-- (the loader ignores what thread notifications answer).
t.case("thread attach answers FALSE, an unknown reason TRUE", function()
  local DLL_THREAD_ATTACH = 2
  t.eq(qvhost.libraryEntry(DLL_THREAD_ATTACH), 0, "thread attach")
  t.eq(qvhost.libraryEntry(7), 1, "unknown reason")
end)

t.case("the module works after the notifications", function()
  t.touch("entry.txt")
  t.results(t.pack(zovur_getFileInfo("entry.txt")), "entry.txt", 0, 0)
  os.remove("entry.txt")
end)

t.finish()
