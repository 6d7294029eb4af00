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

-- Whichever allocation fails while a name, a key or a message is read or converted, the call
-- raises the text the docs give for memory, and the module answers again afterwards. (Names
-- and keys are checked where they lie, not copied, so no conversion of theirs can run out.)
t.case("memory that runs out while converting host text", function()
  local memoryTexts = { ["Out of memory"] = true }
  local seen = {}
  t.touch("caf\195\169.txt")
  for _, fn in ipairs({ zovur_exists, zovur_getFileInfo }) do
    -- a name to convert; a key to convert and then to report in a message
    for _, call in ipairs({ { "caf\195\169.txt" }, { "a.txt", "caf\195\169" } }) do
      local bytes, finished = 1, false
      repeat
        qvhost.failAllocation(bytes)
        local ok, err = pcall(fn, unpack(call))
        qvhost.failAllocation(0)
        if ok or err == "Unknown Key: caf\195\169" then
          finished = true
        elseif t.eq(memoryTexts[err], true, bytes .. " bytes failing: " .. err) then
          seen[err] = true
        end
        bytes = bytes + 1
      until finished or bytes > 4096
      t.eq(finished, true, "the call answers once no allocation fails")
    end
  end
  for text in pairs(memoryTexts) do t.eq(seen[text], true, text) end
  os.remove("caf\195\169.txt")
end)

t.finish()
