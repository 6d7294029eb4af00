-- Windows only: processor faults inside an archive entry point become script errors.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

qvhost.addEntry("qva", "in.qva", "IN.QVA", 1, 2)

local faults = {
  { "null", "Access Violation" },
  { "intdiv", "Integer Divide by Zero" },
  { "fltdiv", "Float Divide by Zero" },
  { "stack", "Stack Overflow" },
  { "illegal", "Win32 Exception" },
  { "other", "Win32 Exception" },
}

t.case("each fault becomes its text, twice over, and the module still answers", function()
  for round = 1, 2 do
    for _, fault in ipairs(faults) do
      local kind, text = fault[1], fault[2]
      qvhost.faultNext(kind)
      t.checkerr(text, zovur_exists, "in.qva", "qva")
      qvhost.faultNext(kind)
      t.checkerr(text, zovur_getFileInfo, "in.qva")
      qvhost.faultNext()
      t.results(t.pack(zovur_getFileInfo("in.qva", "qva")), "IN.QVA", 1, 2)
    end
  end
end)

t.case("a float fault leaves the host's own float settings and masks as they were", function()
  -- An SSE fault is raised as "multiple traps", which has no text of its own.
  for kind, text in pairs({ fltdiv = "Float Divide by Zero", sseDiv = "Win32 Exception" }) do
    local fpu, sse = qvhost.floatControl()
    qvhost.faultNext(kind)
    t.checkerr(text, zovur_exists, "in.qva", "qva")
    local fpuAfter, sseAfter = qvhost.floatControl()
    t.eq(fpuAfter, fpu, kind .. ": x87 control word")
    t.eq(sseAfter, sse, kind .. ": MXCSR")
    -- The host's own division by zero, still masked: no fault ends the process.
    local zero = 0
    t.eq(1 / zero, math.huge, kind .. ": the script's 1 / 0")
  end
end)

t.case("a host's own exception passes the module to the host's handler, which resumes it", function()
  local resumed, name, v1, v2 = qvhost.withOuterHandler(function()
    qvhost.faultNext("notify")
    return zovur_getFileInfo("in.qva", "qva")
  end)
  t.eq(resumed, 1, "notifications the host resumed")
  t.eq(name, "IN.QVA")
  t.eq(v1, 1)
  t.eq(v2, 2)
end)

t.case("debug output and C++ exceptions inside an entry point pass unharmed", function()
  for _, kind in ipairs({ "debug", "cxx" }) do
    qvhost.faultNext(kind)
    t.results(t.pack(zovur_getFileInfo("in.qva", "qva")), "IN.QVA", 1, 2)
  end
end)

t.case("the host's own errors still work after faults", function()
  t.eq(select(2, pcall(error, "plain")), "plain")
  t.eq(1 / 0, math.huge, "float division by zero in the script")
  t.results(t.pack(zovur_version()), "0.2.0")
end)

t.finish()
