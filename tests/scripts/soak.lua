-- Windows only: tens of thousands of captured faults on a long name that is not ASCII leave
-- the process's committed memory where it was after a warm-up.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

-- About 260 bytes of host text, none of it ASCII: "é" in code page 1252, "カ" in 932 and 65001.
local cp = qvhost.codePage()
local unit = ({ [1252] = "\233", [932] = "\131\74", [65001] = "\227\130\171" })[cp]
assert(unit, "no host text for code page " .. cp)
local name = string.rep(unit, 260 / #unit)

local MiB = 1024 * 1024

local function faults(count)
  local wrong = 0
  for _ = 1, count do
    qvhost.faultNext("null")
    local ok, err = pcall(zovur_exists, name, "qva")
    if ok or err ~= "Access Violation" then wrong = wrong + 1 end
  end
  collectgarbage("collect")
  return wrong
end

t.case("captured faults on a long name leave committed memory flat", function()
  t.eq(faults(2000), 0, "warm-up calls without their fault's text")
  local before = qvhost.memoryInUse()
  t.eq(faults(40000), 0, "calls without their fault's text")
  local growth = qvhost.memoryInUse() - before
  t.eq(growth <= MiB, true,
       string.format("committed memory grew by %.1f MiB (allowed: 1 MiB)", growth / MiB))
end)

t.finish()
