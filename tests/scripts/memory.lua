-- Run by a host whose C++ allocations a script can make fail (qvhost-oom): the module makes
-- no allocation of its own on this system, so memory that runs out fails none of its calls.
-- (The stand-in's archive lookups allocate, so only loose files are asked here.)
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

t.case("every kind of call answers while the next allocation would fail", function()
  local key = string.rep("k", 3000)
  local long = string.rep("n", 530)
  t.touch("caf\195\169.txt")
  local calls = {
    { { true }, zovur_exists, "caf\195\169.txt" },
    { { "caf\195\169.txt", 0, 0 }, zovur_getFileInfo, "caf\195\169.txt" },
    { { false }, zovur_exists, long },
    { {}, zovur_getFileInfo, long, "raw" },
  }
  for _, call in ipairs(calls) do
    qvhost.failAllocation(1)
    t.results(t.pack(call[2](unpack(call, 3))), unpack(call[1]))
  end
  for _, fn in ipairs({ zovur_exists, zovur_getFileInfo }) do
    qvhost.failAllocation(1)
    t.checkerr("Unknown Key: " .. key, fn, "a.txt", key)
    t.checkerr("Couldn't convert string: Invalid or incomplete multibyte or wide character", fn,
               "caf\233.txt")
  end
  qvhost.failAllocation(0)
  os.remove("caf\195\169.txt")
end)

t.finish()
