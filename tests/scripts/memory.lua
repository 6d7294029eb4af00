-- Run by a host whose allocator a script can make fail (qvhost-oom): memory that runs out
-- inside a call is a script error, and the module answers again afterwards.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

t.case("memory that runs out inside a call", function()
  -- The message for a key this long is the call's first allocation that large.
  local key = string.rep("k", 3000)
  for _, fn in ipairs({ zovur_exists, zovur_getFileInfo }) do
    qvhost.failAllocation(2000)
    t.checkerr("Out of memory", fn, "a.txt", key)
    t.checkerr("Unknown Key: " .. key, fn, "a.txt", key)
  end
end)

t.finish()
