// The help text of the play-script import window: the play-script format that a
// lua.txt is expected to read, and the host functions it can call.
#include "events/scriptimport.h"

// The text is put together anew on each call from fixed rows, so it depends on no script, setting
// or open game. Nothing here reads LeadInHostFunctionNames: when a host function is added, renamed
// or given other parameters, its row has to be changed by hand, or the window describes a call
// that the script cannot make.
QString LeadInHelpText()
{
    // Each comma ends one displayed line. Neighbouring literals without a comma between them are
    // joined by the language into a single row, as with copydata, whose signature and explanation
    // stand on two source lines but show as one; a comma lost elsewhere would silently merge two
    // lines in the same way. The empty literal gives the blank line between the two sections.
    static const char *const lines[] = {
        "一、剧本格式说明：",
        "  只有几个指令：",
        "  1：战斗&战斗标签",
        "  使用方法：",
        "    战斗 + 战斗序号 + ：+ 战斗名称 +（战斗结果）",
        "  例：战斗1：山洞之战（胜利）",
        "  使用方法：",
        "    战斗标签 + 战斗序号 + ：",
        "  例：战斗标签1：",
        "  说明：战斗标签指向的内容，是没有达成指定战斗结果时执行的内容",
        "  2：对话",
        "  使用方法：",
        "    人名 + ：+ 对话内容",
        "  例：小虾米：这里是什么地方？",
        "  3：黑屏",
        "  使用方法：",
        "    黑屏",
        "  例：黑屏",
        "  说明：使场景变暗然后变亮",
        "  4：事件结束&结束",
        "  使用方法：",
        "    事件结束",
        "  例：事件结束",
        "  使用方法：",
        "    结束",
        "  例：结束",
        "  说明：用于在事件中结束事件（事件结尾部分，编辑器会自动添加事件结束指令）",
        "  5：注释",
        "  使用方法：",
        "    { + 注释内容 + }",
        "  例：{这一段是开场的对话}",
        "  说明：注释内容是剧本的说明，不会被导入到事件中。{}符号是英文符号",
        "  6：注意事项",
        "    (1)除了注释符，其余的：和（）都是中文符合",
        "",
        "二、lua脚本的修改：",
        "lua脚本是配置文件（Tarnix.ini）所在目录下的lua.txt文件，可以是UTF-16（以FF FE开头）或GBK编码。"
        "脚本在Tarnix的辅助程序tarnix_leadin中运行，Lua 5.1已编入其中。",
        "文件名可以是完整路径，也可以是相对于配置文件所在目录的路径。脚本只能读取游戏目录、配置文件所在目录"
        "和所选的剧本文件，只能写游戏目录里的文件。",
        "以下是lua脚本在tarnix编辑器里面注册的函数，可以在lua.txt里面直接使用：",
        "showmessage(string); --显示信息",
        "showinteger(integer); --显示整数",
        "createbyte(size); --建立size字节的内存块（末尾另有两个0字节），返回userdata",
        "createdata(userdata, offset, length); --复制内存块中从offset开始的length字节，返回新的userdata",
        "copydata(userdata1, offset1, userdata2, offset2, length); "
        "--把userdata2从offset2开始的length字节复制到userdata1的offset1处",
        "getxor(string); --返回把字符串每个字节取反后的userdata（没有结尾0字节）",
        "getU32(userdata, offset); --返回无符号四字节整数",
        "get32(userdata, offset); --返回有符号四字节整数",
        "getU16(userdata, offset); --返回无符号双字节整数",
        "get16(userdata, offset); --返回有符号双字节整数",
        "getU8(userdata, offset); --返回无符号单字节整数",
        "get8(userdata, offset); --返回有符号单字节整数",
        "setU32(userdata, offset, value); --写入四字节整数",
        "set32(userdata, offset, value); --写入四字节整数",
        "setU16(userdata, offset, value); --写入双字节整数",
        "set16(userdata, offset, value); --写入双字节整数",
        "set8(userdata, offset, value); --写入单字节整数",
        "strlength(userdata); --返回unicode字符串的字符数",
        "strsize(userdata); --返回unicode字符串的字节数",
        "Ansistrsize(string); --返回字符串的字节数",
        "cmpdata(userdata1, offset1, userdata2, offset2, length); "
        "--比较两段内存，返回不同的字节数，相同时返回0",
        "getfilelen(filename); --返回文件长度，不能打开时返回-1",
        "loadfile(userdata, filename, offset, length); --从文件的offset处读取length字节到userdata",
        "savefile(userdata, filename, offset, length); "
        "--把userdata的length字节写入文件的offset处（导入成功结束后才写入文件）",
        "GBKtoUnicode(string); --GBK字符串转为unicode，返回userdata",
        "BIG5toUnicode(string); --BIG5字符串转为unicode，返回userdata",
        "UnicodetoGBK(userdata); --unicode转为GBK字符串",
        "UnicodetoBIG5(userdata); --unicode转为BIG5字符串",
        "--unicode似乎不能直接使用，在剧本格式为unicode时用",
        "getRname(type, num); --返回R数据中type类第num个的名字",
        "getRnamepos(type, name); --返回R数据中type类名字为name的序号，没有时返回-1",
        "--R数据类别：0：基本数据，1：人物，2：物品，3：场景，4，武功，5，商店",
        "getWname(num); --返回第num个战斗的名字",
        "getWnamepos(name); --返回名字为name的战斗序号，没有时返回-1",
        "gettalkname(); --返回对话文件名：idx文件名, grp文件名",
        "getkdefname(); --返回事件文件名：idx文件名, grp文件名",
        "getgamecode(); --返回游戏数据的编码：0：GBK，1：BIG5，2：unicode，3：UTF8",
        "gettxtname(); --返回剧本文件名",
        "inttostr(integer); --整数转为字符串",
        "strtoint(userdata); --unicode字符串转为整数",
    };
    // Grows row by row; the loop takes its bounds from the array itself, so rows can be added or
    // removed without a count to keep in step.
    QString text;
    for (const char *line : lines) {
        // The rows are narrow literals holding Chinese text, so they must reach this call as UTF-8
        // bytes; in another execution character set the text would come out garbled.
        text += QString::fromUtf8(line);
        // Added after the last row too, so the finished text ends with a newline.
        text += QLatin1Char('\n');
    }
    return text;
}
