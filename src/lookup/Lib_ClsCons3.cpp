#include "Lib_ClsCons3.h"

#include "DataServices.h"
#include "ErrorSteps.h"
#include "LookupStatement.h"
#include "ModGlobal.h"
#include "Recordset.h"
#include "Lib_FrmCons3.h"
#include "Lib_FrmCons3Tree.h"

#include <memory>

Lib_ClsCons3::Lib_ClsCons3()
    : CmpsDevueltos(newCollection())
    , Valores(newCollection())
{
}

Lib_ClsCons3::~Lib_ClsCons3() = default;

QString Lib_ClsCons3::defaultStatement(const QString &Sql, int cap, QString &CampoBusqueda,
                                       const QString &SentenciaOpcional)
{
    if (!SentenciaOpcional.isEmpty())
        return SentenciaOpcional;
    RecordsetPtr probe;
    QStringList columns;
    runSkippingFailures({
        [&] {
            if (!probe)
                probe = std::make_shared<Recordset>();
            DataServices::instance().OpenRecordset(QStringLiteral("select top 1 * from ") + Sql, probe, std::nullopt, 0, 1, -1);
        },
        [&] {
            for (int i = 0; i < probe->fieldCount(); ++i)
                columns << probe->field(i).name;
        },
        [&] { DataServices::instance().CloseRecordset(probe); },
    });
    return LookupStatement::fromColumns(columns, cap, Sql, CampoBusqueda);
}

QString Lib_ClsCons3::buildStatement(const QString &Sql, QString &CampoBusqueda, const QString &Where,
                                     const QString &SentenciaOpcional)
{
    int cap = 1000;
    runSkippingFailures({[&] {
        const QString first = Cfg(QStringLiteral("TopConsArt"));
        cap = LookupStatement::rowCap(first, Cfg(QStringLiteral("TopConsArt")));
    }});

    QString statement = Sql;
    runSkippingFailures({[&] {
        if (LookupStatement::isCompleteStatement(Sql))
            return;
        if (!gUsarMascarasConsultas) {
            statement = defaultStatement(Sql, cap, CampoBusqueda, SentenciaOpcional);
            return;
        }
        switch (findMask(gRutaMascaraConsultas, Sql, m_mascara)) {
        case MaskSearch::NoFile:
            break;
        case MaskSearch::NotFound:
            statement = defaultStatement(Sql, cap, CampoBusqueda, SentenciaOpcional);
            break;
        case MaskSearch::Found:
            statement = LookupStatement::fromMask(m_mascara, cap, CampoBusqueda, Where);
            break;
        }
    }});
    return statement;
}

void Lib_ClsCons3::ConsultaSearch(QString Sql, Collection &callerCmpsDevueltos, QString &Clave, QString &CampoBusqueda,
                                  QString &Where, QString &SentenciaOpcional, bool &TreeView)
{
    const QString statement = buildStatement(Sql, CampoBusqueda, Where, SentenciaOpcional);
    std::unique_ptr<Lib_FrmCons3Tree> tree;
    std::unique_ptr<Lib_FrmCons3> list;
    m_accepted = false;

    if (TreeView) {
        runSkippingFailures({
            [&] { tree = std::make_unique<Lib_FrmCons3Tree>(); },
            [&] { tree->Sql = statement; },
            [&] { tree->CampoDevuelto = CampoDevuelto; },
            [&] { m_accepted = tree->showModal() == QDialog::Accepted; },
            [&] { ValorDevuelto = tree->ValorDevuelto; },
        });
    } else {
        runSkippingFailures({
            [&] { list = std::make_unique<Lib_FrmCons3>(); },
            [&] { list->OrdenarPorLwv = !statement.contains(QLatin1String("ORDER BY"), Qt::CaseInsensitive); },
            [&] { list->FiltroInicial = Clave; },
            [&] { list->CampoBusqueda = CampoBusqueda; },
            [&] { list->Sql = statement; },
            [&] { list->gConnString = gConnString; },
            [&] { list->CampoDevuelto = CampoDevuelto; },
            [&] { list->CheckBoxes = Checks; },
            [&] { list->UsaCantidades = UsaCantidades; },
            [&] { Valores.reset(); },
            [&] { Cantidades.reset(); },
            [&] { list->CmpsDevueltos = callerCmpsDevueltos; },
            [&] { list->Valores.reset(); },
            [&] { list->Cantidades.reset(); },
            [&] { list->showModal(); },
            [&] { m_accepted = list->Valores != nullptr; }, // cancelling releases them
            [&] { Checks = false; },
            [&] { Valores = list->Valores; },
            [&] { Cantidades = list->Cantidades; },
            [&] { ValorDevuelto = list->ValorDevuelto; },
            [&] { list->CampoDevuelto.clear(); },
        });
    }

    runSkippingFailures({
        [&] { CampoDevuelto.clear(); },
        [&] {
            if (callerCmpsDevueltos) {
                while (!callerCmpsDevueltos->isEmpty())
                    callerCmpsDevueltos->removeFirst();
            }
            callerCmpsDevueltos.reset();
        },
        [&] {
            if (list) {
                list->Valores.reset();
                list->Cantidades.reset();
                list->close();
            }
        },
        [&] { list.reset(); },
        [&] {
            if (tree)
                tree->close();
        },
        [&] { tree.reset(); },
    });
}
