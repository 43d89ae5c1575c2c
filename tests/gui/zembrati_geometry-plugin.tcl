# A GUI plugin for the layout check: when Pd's GUI starts with
# ZEMBRATI_GEOMETRY_LIST set (a file naming one patch per line), it opens each
# patch and every subpatch window in it, writes what the Tk canvases hold to
# the file ZEMBRATI_GEOMETRY_REPORT (every box's and comment's rectangle and
# text, every cord's segments, every window's size and place on the screen),
# closes the patch and goes on; after the last one it quits Pd.
#
# Report lines, one record each:
#   patch PATH
#   window WIDTH HEIGHT ROOTX ROOTY X1 Y1 X2 Y2 XSCROLL YSCROLL TITLE
#   box KIND X1 Y1 X2 Y2 TEXT        KIND: obj msg text atom gui label graph
#   cord X1 Y1 X2 Y2
#   timeout WHAT
# (X1 Y1 X2 Y2 of a window: the bounding box of all it draws.)
# Boxes drawn inside a graph (an abstraction or subpatch shown on its parent)
# belong to the graph and are not reported.

if {[info exists ::env(ZEMBRATI_GEOMETRY_LIST)] && [info exists ::env(ZEMBRATI_GEOMETRY_REPORT)]} {
namespace eval ::zgeometry {
    variable patches {}
    variable out
    variable polls 0
}

proc ::zgeometry::windows {} {
    set found {}
    foreach w [winfo children .] {
        if {[winfo class $w] eq "PatchWindow" && [winfo exists $w.c]} {lappend found $w}
    }
    return $found
}

proc ::zgeometry::union {a b} {
    if {$a eq ""} {return $b}
    if {$b eq ""} {return $a}
    lassign $a x1 y1 x2 y2
    lassign $b u1 v1 u2 v2
    return [list [expr {min($x1,$u1)}] [expr {min($y1,$v1)}] [expr {max($x2,$u2)}] [expr {max($y2,$v2)}]]
}

proc ::zgeometry::inside {r g} {
    lassign $r x1 y1 x2 y2
    lassign $g u1 v1 u2 v2
    return [expr {$x1 >= $u1 - 1 && $y1 >= $v1 - 1 && $x2 <= $u2 + 1 && $y2 <= $v2 + 1}]
}

proc ::zgeometry::oneline {s} {return [string map [list "\n" " "] $s]}

# Pd shows or hides a scrollbar, the canvas changes size at idle time, and
# Pd looks again: a window caught while it settles (a busy machine maps it
# small at first) may show scrollbars for a moment that go away on their own.
# Measure once Pd's own scroll logic has come to rest.
proc ::zgeometry::settle {c} {
    for {set i 0} {$i < 10} {incr i} {
        set before [list [winfo width $c] [winfo height $c]]
        ::pdtk_canvas::pdtk_canvas_getscroll $c
        update idletasks
        if {[list [winfo width $c] [winfo height $c]] eq $before} break
    }
}

# Every box, comment and cord of one canvas, grouped by the tags Pd gives them.
proc ::zgeometry::report_canvas {w} {
    variable out
    set c $w.c
    settle $c
    set all [$c bbox all]
    if {$all eq ""} {set all {0 0 0 0}}
    set xs [expr {[info exists ::xscrollable($c)] ? $::xscrollable($c) : 0}]
    set ys [expr {[info exists ::yscrollable($c)] ? $::yscrollable($c) : 0}]
    puts $out "window [winfo width $c] [winfo height $c] [winfo rootx $c] [winfo rooty $c] $all $xs $ys [wm title $w]"
    array set rect {}
    array set kind {}
    array set text {}
    set graphs {}
    set order {}
    set labels {}
    foreach i [$c find all] {
        set tags [$c gettags $i]
        set type [$c type $i]
        if {[lsearch -exact $tags cord] >= 0} {
            set xy [$c coords $i]
            for {set k 0} {$k + 3 < [llength $xy]} {incr k 2} {
                puts $out "cord [lrange $xy $k [expr {$k + 3}]]"
            }
            continue
        }
        set key ""
        foreach t $tags {
            if {[regexp {^(\.x[0-9a-f]+\.t[0-9a-f]+)(R)?$} $t -> base]} {set key $base; break}
            if {[regexp {^(.+)OBJ$} $t -> base]} {set key $base; break}
            if {[regexp {^graph[0-9a-f]+$} $t] && [lsearch -exact $tags graph] >= 0} {
                lappend graphs [$c bbox $i]
                set key ""
                break
            }
        }
        if {$key eq ""} continue
        if {[lsearch -exact $tags label] >= 0} {
            # a GUI object's label: a text of its own when it shows one
            if {[string trim [$c itemcget $i -text]] ne ""} {
                lappend labels [list [$c bbox $i] [$c itemcget $i -text]]
            }
            continue
        }
        if {![info exists rect($key)]} {lappend order $key; set rect($key) ""; set kind($key) gui; set text($key) ""}
        set rect($key) [union $rect($key) [$c bbox $i]]
        if {[lsearch -exact $tags RECT] >= 0 || [regexp {RECT$} [lindex $tags end]]} {set kind($key) cnv}
        if {$type eq "text" && [lsearch -exact $tags text] >= 0} {
            # an object, message or atom box's text, or a comment (tagged text only)
            set kind($key) text
            foreach k {obj msg atom} {if {[lsearch -exact $tags $k] >= 0} {set kind($key) $k}}
            set text($key) [$c itemcget $i -text]
        }
        if {$type eq "text" && [regexp {NUMBER$} [lindex $tags end]]} {set text($key) [$c itemcget $i -text]}
    }
    foreach g $graphs {puts $out "box graph $g"}
    foreach key $order {
        if {$kind($key) eq "cnv"} continue
        set within 0
        foreach g $graphs {if {[inside $rect($key) $g]} {set within 1}}
        if {$within} continue
        puts $out "box $kind($key) $rect($key) [oneline $text($key)]"
    }
    foreach l $labels {
        lassign $l r t
        set within 0
        foreach g $graphs {if {[inside $r $g]} {set within 1}}
        if {!$within} {puts $out "box label $r [oneline $t]"}
    }
}

proc ::zgeometry::items {} {
    set n 0
    foreach w [windows] {incr n [llength [$w.c find all]]}
    return $n
}

# The subpatches a patch file holds ("#X restore X Y pd NAME;"): their windows
# are opened too.
proc ::zgeometry::subpatches {path} {
    set f [open $path]
    set body [read $f]
    close $f
    set names {}
    foreach {- name} [regexp -all -inline -line {^#X restore -?\d+ -?\d+ pd ([^ ;\\]+)} $body] {
        if {[lsearch -exact $names $name] < 0} {lappend names $name}
    }
    return $names
}

proc ::zgeometry::next {} {
    variable patches
    variable out
    if {[llength $patches] == 0} {
        close $out
        pdsend "pd quit"
        return
    }
    set path [lindex $patches 0]
    set patches [lrange $patches 1 end]
    puts $out "patch $path"
    pdsend "pd open [enquote_path [file tail $path]] [enquote_path [file dirname $path]]"
    wait_open $path [clock milliseconds]
}

proc ::zgeometry::wait_open {path started} {
    variable out
    set name [file tail $path]
    foreach w [windows] {
        if {[string first "$name " [wm title $w]] == 0 && [info exists ::loaded($w)] && $::loaded($w)} {
            set subs [subpatches $path]
            foreach s $subs {pdsend "pd-$s vis 1"}
            after 50 [list ::zgeometry::wait_drawn $name [expr {1 + [llength $subs]}] -1 0 [clock milliseconds]]
            return
        }
    }
    if {[clock milliseconds] - $started > 15000} {
        puts $out "timeout opening"
        next
        return
    }
    after 50 [list ::zgeometry::wait_open $path $started]
}

# Measures once every window is there and nothing new has been drawn for 200 ms.
proc ::zgeometry::wait_drawn {name count last still started} {
    variable out
    set now [items]
    if {[llength [windows]] >= $count && $now == $last} {incr still} else {set still 0}
    if {$still >= 4 || [clock milliseconds] - $started > 15000} {
        if {$still < 4} {puts $out "timeout drawing"}
        foreach w [windows] {report_canvas $w}
        flush $out
        pdsend "pd-$name menuclose 1"
        after 50 [list ::zgeometry::wait_closed [clock milliseconds]]
        return
    }
    after 50 [list ::zgeometry::wait_drawn $name $count $now $still $started]
}

proc ::zgeometry::wait_closed {started} {
    variable out
    if {[llength [windows]] == 0 || [clock milliseconds] - $started > 15000} {
        if {[llength [windows]] > 0} {puts $out "timeout closing"}
        next
        return
    }
    after 50 [list ::zgeometry::wait_closed $started]
}

proc ::zgeometry::start {} {
    variable patches
    variable out
    set f [open $::env(ZEMBRATI_GEOMETRY_LIST)]
    foreach line [split [read $f] "\n"] {if {[string trim $line] ne ""} {lappend patches [string trim $line]}}
    close $f
    set out [open $::env(ZEMBRATI_GEOMETRY_REPORT) w]
    next
}

# Pd has sent its paths and the library's classes once the GUI loads plugins;
# start when the event loop runs.
after idle {after 200 ::zgeometry::start}
}
